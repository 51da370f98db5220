// SPDX-License-Identifier: GPL-3.0-or-later
#include <gio/gio.h>

#include "components/DesktopLookup.hpp"

namespace cloakbox::desktop {

// Expects `ext` with its dot: ".pdf" becomes "x.pdf". Returns empty when no type is guessed, when
// no default application exists, or when that application has no command line.
std::string DefaultOpenCommand(const std::string& ext) {
    // The content type is guessed from a name alone, so a dummy base name
    // in front of the extension is all it needs.
    const std::string name = "x" + ext;
    gboolean uncertain = FALSE;
    // The uncertain flag is filled in but not consulted; any guess is used.
    gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    if (type == nullptr) return {};
    // FALSE accepts an application even if it cannot open URIs.
    GAppInfo* app = g_app_info_get_default_for_type(type, FALSE);
    g_free(type);
    if (app == nullptr) return {};
    std::string command;
    if (const char* line = g_app_info_get_commandline(app)) command = line;
    g_object_unref(app);
    return command;
}

bool HasOpenerForFile(const std::string& path) {
    // Unlike DefaultOpenCommand, this reads the type of the real file. A file that cannot be
    // queried, such as a missing one, gives false.
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr,
                                        nullptr);
    g_object_unref(file);
    if (info == nullptr) return false;
    bool found = false;
    if (const char* type = g_file_info_get_content_type(info)) {
        if (GAppInfo* app = g_app_info_get_default_for_type(type, FALSE)) {
            found = true;
            g_object_unref(app);
        }
    }
    g_object_unref(info);
    return found;
}

bool HasMailHandler() {
    // Any default application for mailto: links counts; it is released at once, since only its
    // existence is reported.
    GAppInfo* app = g_app_info_get_default_for_uri_scheme("mailto");
    if (app == nullptr) return false;
    g_object_unref(app);
    return true;
}

}  // namespace cloakbox::desktop
