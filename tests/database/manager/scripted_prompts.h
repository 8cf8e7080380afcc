/*
 * Stands in for the user in tests: each question is logged in one list, in the order asked, and
 * answered from values the test set beforehand. Save and delete answers are used up from the front
 * of their queues, while one flag answers every confirmation.
 */
#pragma once

#include "database/manager/manager_prompts.h"

#include <deque>
#include <string>
#include <vector>

namespace ondavera::test {

// Answers the manager's questions from a script and records what it was asked and shown.
class TScriptedPrompts final : public IDBManagerPrompts {
public:
    std::deque<TSaveAnswer> saveAnswers;
    std::deque<TDeleteAnswer> deleteAnswers;
    bool confirmAnswer = true;
    std::vector<std::string> asked;

    TSaveAnswer AskSavePlaylist() override {
        asked.push_back("save");
        // The test must queue an answer for each question expected, since front() needs a
        // non-empty deque.
        TSaveAnswer answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    TDeleteAnswer AskDeleteOrRemove() override {
        asked.push_back("delete or remove");
        TDeleteAnswer answer = deleteAnswers.front();
        deleteAnswers.pop_front();
        return answer;
    }
    bool Confirm(const std::string& text) override {
        asked.push_back(text);
        return confirmAnswer;
    }
    void ShowMessage(const std::string& text) override { asked.push_back(text); }
};

} // namespace ondavera::test
