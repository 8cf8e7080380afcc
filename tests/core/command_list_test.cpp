/*
 * Builds command lists with BuildCommandList from a fake engine and checks which texts they hold.
 * The fake engine takes the number of players of each playlist and the number of cart wall
 * players, so the expected texts follow from those numbers. Contributing modules are passed as a
 * second argument, and their texts must end up in the same sorted list without duplicates. The
 * checks go through the two small helpers that search the list or copy it out.
 */
#include "core/instance/command_list.h"

#include "core/lists/strings.h"
#include "core/text/text.h"
#include "support/fake_engine_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondavera {

namespace {

using test::TFakeEngineInfo;

std::vector<std::string> Lines(const Ref<IStrings>& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list->GetCount(); ++i) {
        lines.push_back(list->GetItem(i));
    }
    return lines;
}

// The comparison is exact, so case and trailing blanks count. The tests rely on this to tell
// "CARTWALL LOAD SET " from the same text without its last blank.
bool Holds(const Ref<IStrings>& list, const std::string& text) {
    for (int i = 0; i < list->GetCount(); ++i) {
        if (list->GetItem(i) == text) {
            return true;
        }
    }
    return false;
}

// A module that contributes texts of its own.
class TContributor final : public TInterfacedObject, public virtual IGetCommandList {
public:
    explicit TContributor(std::vector<std::string> texts) : texts_(std::move(texts)) {}
    Ref<IStrings> GetCommandList() override {
        Ref<IStrings> list = TStringsAdapter::Create();
        for (const std::string& t : texts_) {
            list->Add(t);
        }
        return list;
    }

private:
    std::vector<std::string> texts_;
};

TEST(CommandListTest, TwoPlaylistsWithTwoAndThreePlayersAndNoCartWall) {
    auto info = MakeRef<TFakeEngineInfo>(std::vector<int>{2, 3}, 0);
    Ref<IStrings> list = BuildCommandList(*info, {});

    struct TCase {
        const char* text;
        bool present;
    };
    // Playlist 1 has two players and playlist 2 has three, so "PLAYER 2-3" exists and "PLAYER 1-3"
    // does not. Swaps are listed once per pair with the smaller number first: "SWAP 1 3" is there,
    // "SWAP 3 1" is not.
    const TCase cases[] = {
        {"PLAYER 2-3 START", true},
        {"PLAYER 1-2 START/PAUSE/STOP", true},
        {"PLAYER 1-3 START", false}, // playlist 1 has two players
        {"PLAYER 1-1 NEXT", false},
        {"PLAYER 1-1 PREVIOUS", false},
        {"PLAYER 2-1 VOLUME", true},
        {"PLAYER 2-2 OPTION AutoLoad ON", true},
        {"PLAYER 1-1 OPTION ResetHook ON/OFF", true},
        {"ALL PLAYERS START", true},
        {"AUTOMATION 2 BREAK", true},
        {"AUTOMATION 3 ON", false},
        {"PFL END MON", true},
        {"PFL CUEIN PLUS", true},
        {"PFL ANCHOR DELETE", true},
        {"EXTRAPFL SAVE VQM", true},
        {"PLAYLIST 2 SWAP 1 3", true},
        {"PLAYLIST 2 SWAP 2 3", true},
        {"PLAYLIST 2 SWAP 3 1", false},
        {"PLAYLIST 1 SWAP 1 2", true},
        {"PLAYLIST 1 SWAP 1 3", false},
        {"PLAYLIST 1 CURSOR DOWN", true},
        {"PLAYLIST 2 OPTION LiveBacktiming ON/OFF", true},
        {"PLAYLIST 1 OPTION AllowAutomation ON", false},
        {"ON/OFF AIR", true},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Holds(list, c.text), c.present) << c.text;
    }

    const std::vector<std::string> lines = Lines(list);
    for (const std::string& line : lines) {
        // With a start position of 0, rfind can match only at the very beginning, which makes this
        // a prefix test.
        EXPECT_NE(line.rfind("CARTWALL", 0), 0u) << line;
    }
    // Players 5 x 81, 2 all-player texts, automation 2 x 7, pre-listen 4 + 12 x 5, extra
    // pre-listen 5, playlists 2 x 10 + 4 swaps + 2 x 27 options, on air 3.
    EXPECT_EQ(lines.size(), 571u);
    // Strictly less, not less or equal: besides the order, this proves that no two neighbours
    // compare equal, so the list has no duplicates.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LT(CompareText(lines[i - 1], lines[i]), 0) << lines[i - 1] << " / " << lines[i];
    }
}

TEST(CommandListTest, CartWallTextsAndContributedTextsJoinTheSortedList) {
    auto info = MakeRef<TFakeEngineInfo>(std::vector<int>{1}, 2);
    // The null entry stands in the middle on purpose: "TEXT 1 xxx" from the module after it must
    // still arrive. "browser focus" differs from the first module's text in case only, so the
    // spelling that came first stays and the later one is dropped.
    std::vector<Ref<IGetCommandList>> modules{
        Ref<IGetCommandList>(MakeRef<TContributor>(std::vector<std::string>{"BROWSER FOCUS", "ON AIR"})),
        nullptr,
        Ref<IGetCommandList>(MakeRef<TContributor>(std::vector<std::string>{"browser focus", "TEXT 1 xxx"})),
    };
    Ref<IStrings> list = BuildCommandList(*info, modules);

    for (const char* text :
         {"CARTWALL LOAD SET ", "CARTWALL VOLUME xxx", "CARTWALL 2 NEXT", "CARTWALL 1 PREVIOUS",
          "CARTWALL 2 VOLUME xxx", "CARTWALL 1 OPTION LoopAudio ON/OFF", "CARTWALL 2 OPTION ResetHook OFF",
          "BROWSER FOCUS", "TEXT 1 xxx"}) {
        EXPECT_TRUE(Holds(list, text)) << text;
    }
    // One player in the playlist leaves no pair to swap, and two cart wall players leave no number
    // 3.
    for (const char* text : {"CARTWALL LOAD SET", "CARTWALL 3 START", "CARTWALL 1 OPTION AutoLoad ON",
                             "PLAYLIST 1 SWAP 1 2", "browser focus"}) {
        EXPECT_FALSE(Holds(list, text)) << text;
    }
    // "ON AIR" is both a text of the list itself and one of the first module, and must appear
    // once.
    int onAir = 0;
    for (const std::string& line : Lines(list)) {
        onAir += line == "ON AIR" ? 1 : 0;
    }
    EXPECT_EQ(onAir, 1);
}

TEST(CommandListTest, NoPlaylistsLeaveOnlyTheGlobalTexts) {
    auto info = MakeRef<TFakeEngineInfo>(std::vector<int>{}, 0);
    Ref<IStrings> list = BuildCommandList(*info, {});
    EXPECT_TRUE(Holds(list, "ALL PLAYERS STOP"));
    EXPECT_TRUE(Holds(list, "PFL 0"));
    for (const std::string& line : Lines(list)) {
        // The blank after PLAYER matters: "ALL PLAYERS STOP" stays in the list without any
        // playlist and must not match here.
        EXPECT_EQ(line.find("PLAYER "), std::string::npos) << line;
        EXPECT_NE(line.rfind("PLAYLIST", 0), 0u) << line;
        EXPECT_NE(line.rfind("AUTOMATION", 0), 0u) << line;
    }
}

} // namespace

} // namespace ondavera
