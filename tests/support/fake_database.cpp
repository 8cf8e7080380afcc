#include "support/fake_database.h"

#include "core/object/exceptions.h"

namespace ondavera::test {

namespace {

[[noreturn]] void NotImplemented() {
    throw EOndavera("not implemented");
}

} // namespace

TFakeDatabase::TFakeDatabase(IInstanceData* instance) : TUpdateObject(instance, TLockRank::Playlist) {}

Ref<IDatabaseSearchHandler> TFakeDatabase::SearchItems(const std::string&, const Ref<IPlaylist>&) {
    NotImplemented();
}
Ref<IPlaylistItem> TFakeDatabase::CreatePlaylistItem(const std::string&) {
    NotImplemented();
}
void TFakeDatabase::SavePlaylistItem(const Ref<IPlaylistItem>&) {
    NotImplemented();
}
Ref<IPlaylist> TFakeDatabase::GetPlaylist(TDateTime) {
    NotImplemented();
}
Ref<IPlaylist> TFakeDatabase::GetCurrentPlaylist() {
    NotImplemented();
}
Ref<IPlaylist> TFakeDatabase::GetNextPlaylist() {
    NotImplemented();
}
Ref<IPlaylist> TFakeDatabase::GetPlaylistByID(const std::string&) {
    NotImplemented();
}
void TFakeDatabase::ExecuteSQL(const std::string&) {
    NotImplemented();
}
Ref<IPlaylistItem> TFakeDatabase::ReverseLookup(const std::string&) {
    return nullptr;
}

} // namespace ondavera::test
