// SPDX-License-Identifier: GPL-3.0-or-later
// The window's dialogs for tests: every text shown is recorded, questions
// and save dialogs answer from a script.
#pragma once

#include "app/Dialogs.hpp"

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

namespace cloakbox::testing {

class ScriptedDialogs : public UserDialogs {
public:
    struct SaveRequest {
        QString folder;
        QString fileName;
    };

    // "caption|text", in order.
    QStringList shown;
    // Answers to Question (No when empty).
    std::deque<bool> answers;
    // Answers to SaveFile: a path, or nothing for Cancel (Cancel when empty).
    std::deque<std::optional<QString>> saveAnswers;
    std::vector<SaveRequest> saves;

    using UserDialogs::Message;
    void Message(const QString& text, const QString& caption) override { shown << caption + "|" + text; }
    void Warning(const QString& text, const QString& caption) override { shown << caption + "|" + text; }
    bool Question(const QString& text, const QString& caption) override {
        shown << caption + "|" + text;
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<QString> SaveFile(const QString& folder, const QString& fileName) override {
        saves.push_back({folder, fileName});
        if (saveAnswers.empty()) return std::nullopt;
        auto answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    // Answers to ChooseFolder (Cancel when empty); the folders it opened in.
    std::deque<std::optional<QString>> folderAnswers;
    QStringList folderStarts;
    std::optional<QString> ChooseFolder(const QString& folder, const QString& title) override {
        folderStarts << folder;
        shown << "folder|" + title;
        if (folderAnswers.empty()) return std::nullopt;
        auto answer = folderAnswers.front();
        folderAnswers.pop_front();
        return answer;
    }
    // Answers to SkipOrStop: true for Skip (Stop when empty).
    std::deque<bool> skipAnswers;
    bool SkipOrStop(const QString& text, const QString& caption) override {
        shown << caption + "|" + text;
        if (skipAnswers.empty()) return false;
        const bool answer = skipAnswers.front();
        skipAnswers.pop_front();
        return answer;
    }
};

}  // namespace cloakbox::testing
