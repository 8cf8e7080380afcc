/*
 * Builds the playlist test environment and turns playlist state into strings a test can compare.
 * The constructor registers the classes and installs the file-item creator, which the destructor
 * removes again. Lists are filled with silence items built one per title, while the reading
 * helpers flatten titles, recorded messages and exceptions into text.
 */
#include "playlist_fixtures.h"

#include "playlist/items/silence_item.h"

#include <filesystem>

namespace ondavera::test {

namespace {

Ref<IPlaylistItem> TestItemFromFile(IInstanceData* instance, const std::string& fileName) {
    const std::string name = std::filesystem::path(fileName).filename().string();
    // Only the last path component is tested, so "bad/one.wav" yields an item and "dir/bad.wav"
    // throws.
    if (name.find("bad") != std::string::npos) {
        throw EOndavera("cannot read " + name);
    }
    auto item = MakeRef<TSilencePlaylistItem>(instance);
    item->SetTitle(name);
    item->SetDuration(Sec(10));
    return Ref<IPlaylistItem>(item);
}

} // namespace

PlaylistTest::PlaylistTest() {
    instance_.Factory().RegisterClass(FactoryCategory::IPlaylistItem,
                                      TInstanceObject::GetFactoryClass<TStoredFileItem>());
    RegisterContainerItemClass(instance_.Factory());
    RegisterPlaylistStorageClasses(instance_.Factory());
    SetItemFromFileCreator(&TestItemFromFile);
}

PlaylistTest::~PlaylistTest() {
    // The creator is set through a free function rather than on the instance, so it is cleared
    // here to keep it from outliving the fixture.
    SetItemFromFileCreator(nullptr);
}

Ref<IPlaylistItem> PlaylistTest::Silence(const std::string& title, double seconds, double cueIn,
                                         double startNext, double fadeOut, double cueOut) {
    Ref<IPlaylistItem> item = NewItem("Silence", title);
    UpdateScope update(*item);
    item->SetDuration(Sec(seconds));
    const std::pair<TCuePositionType, double> points[] = {
        {ptCueIn, cueIn}, {ptStartNext, startNext}, {ptFadeOut, fadeOut}, {ptCueOut, cueOut}};
    for (const auto& [type, at] : points) {
        // Zero means not set, so a cue point at exactly 0 cannot be requested here.
        if (at != 0) {
            item->SetCuePosition(type, Sec(at));
        }
    }
    update.End();
    return item;
}

Ref<TPlaylist> PlaylistTest::NewList() {
    return MakeRef<TPlaylist>(&instance_);
}

Ref<TPlaylist> PlaylistTest::ListOf(std::initializer_list<std::string> titles, double seconds) {
    Ref<TPlaylist> list = NewList();
    for (const std::string& title : titles) {
        list->Add(Ref<IInterface>(Silence(title, seconds)));
    }
    return list;
}

std::vector<std::string> PlaylistTest::Titles(const Ref<IPlaylist>& playlist) {
    std::vector<std::string> titles;
    for (int i = 0; i < playlist->GetCount(); ++i) {
        titles.push_back(playlist->GetItem(i)->GetTitle());
    }
    return titles;
}

std::vector<std::string> PlaylistTest::Notices(const std::vector<Ref<IPlaylistItem>>& items) {
    std::vector<std::string> texts;
    for (const auto& record : recorder_->Records()) {
        const Ref<IBaseMessage>& message = record.message;
        std::string text = message->GetMessageType();
        for (int i = 0; i < message->GetDataCount(); ++i) {
            const std::int64_t value = message->GetData(i).AsInt64();
            std::string shown = std::to_string(value);
            // Matching is by value alone: a count or index that equals the identifier of a passed
            // item is also shown as its title. Values without a match stay decimal numbers.
            for (const Ref<IPlaylistItem>& item : items) {
                if (item->GetObjectID() == value) {
                    shown = item->GetTitle();
                }
            }
            text += " " + shown;
        }
        texts.push_back(text);
    }
    return texts;
}

std::string PlaylistTest::Failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        // Only exceptions derived from std::exception become text; others propagate to the test.
        return e.what();
    }
    return "no failure";
}

} // namespace ondavera::test
