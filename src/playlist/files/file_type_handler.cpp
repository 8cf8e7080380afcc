#include "playlist/files/file_type_handler.h"

#include "core/object/exceptions.h"
#include "playlist/items/file_item.h"

namespace ondavera {

namespace {

// The white space of "\s": ASCII only, as the expression engine's class.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

TBaseFileTypeHandler::TBaseFileTypeHandler(IInstanceData* instance)
    : TMutexInstanceObject(instance, TLockRank::Player) {}

void TBaseFileTypeHandler::SetItem(const Ref<IFilePlaylistItem>& iItem) {
    THandlerScope scope(*this);
    item_ = WeakRef<IFilePlaylistItem>(iItem);
}

void TBaseFileTypeHandler::ReadDuration() {
    throw EOndavera("ReadDuration: Not supported");
}

bool TBaseFileTypeHandler::ReadTags() {
    throw EOndavera("ReadTags: Not supported");
}

void TBaseFileTypeHandler::WriteTags() {
    throw EOndavera("WriteTags: Not supported");
}

void TBaseFileTypeHandler::ReadNativeTags() {
    throw EOndavera("ReadNativeTags: Not supported");
}

std::string TBaseFileTypeHandler::GetTagData(const std::string&) {
    throw EOndavera("GetTagData: Not supported");
}

std::string TBaseFileTypeHandler::TrimTag(const std::string& text) {
    const TFileImportOptions options =
        Instance() ? Instance()->GetFileImportOptions() : DefaultFileImportOptions;
    if (!options.Contains(fioStripWhitespace)) {
        return text;
    }
    // Every match of "(^\s+|\s$)" replaced by nothing: the leading run, then one character
    // at the very end (none when the leading run took the whole text).
    std::size_t start = 0;
    while (start < text.size() && IsSpace(text[start])) {
        ++start;
    }
    std::size_t end = text.size();
    if (end > start && IsSpace(text[end - 1])) {
        --end;
    }
    return text.substr(start, end - start);
}

Ref<IFilePlaylistItem> TBaseFileTypeHandler::Item() {
    THandlerScope scope(*this);
    return item_.Lock();
}

} // namespace ondavera
