#include <gio/gio.h>

#include "components/DesktopLookup.hpp"

namespace cloakbox::desktop {

std::string DefaultOpenCommand(const std::string& ext) {
    // The content type is guessed from a name alone, so a dummy base name
    // in front of the extension is all it needs.
    const std::string name = "x" + ext;
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    if (type == nullptr) return {};
    GAppInfo* app = g_app_info_get_default_for_type(type, FALSE);
    g_free(type);
    if (app == nullptr) return {};
    std::string command;
    if (const char* line = g_app_info_get_commandline(app)) command = line;
    g_object_unref(app);
    return command;
}

bool HasMailHandler() {
    GAppInfo* app = g_app_info_get_default_for_uri_scheme("mailto");
    if (app == nullptr) return false;
    g_object_unref(app);
    return true;
}

}  // namespace cloakbox::desktop
