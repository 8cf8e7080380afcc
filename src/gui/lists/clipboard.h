#pragma once

#include <string>
#include <vector>

class QMimeData;

namespace ondavera {

// The clipboard routines of the list views, on Qt's clipboard. Named formats are MIME
// formats of that name ("Ondavera Playlist", "Ondavera " + a list's XML node name), texts go
// as text/plain and file lists as text/uri-list.

// Collects the formats of one clipboard content and hands them over together: the
// clipboard keeps one content, so formats put one by one would replace each other.
class TClipboardWriter {
public:
    TClipboardWriter();
    ~TClipboardWriter();
    TClipboardWriter(const TClipboardWriter&) = delete;
    TClipboardWriter& operator=(const TClipboardWriter&) = delete;

    void SetText(const std::string& iText);
    void SetFormatText(const std::string& iFormat, const std::string& iText);
    // An empty list adds nothing.
    void SetFiles(const std::vector<std::string>& iFiles);
    // Replaces the clipboard's content when anything was set; otherwise leaves it alone.
    void Commit();

private:
    QMimeData* data_;
    bool any_ = false;
};

bool ClipboardHasFormat(const std::string& iFormat);
// The format's data as text; EOndavera "Cannot read clipboard data: %d" when absent.
std::string ClipboardGetText(const std::string& iFormat);
// Whether the clipboard offers local files.
bool ClipboardHasFiles();
// The clipboard's local file names, whole (no length limit); EOndavera when there are none.
std::vector<std::string> ClipboardGetFiles();
// Puts a file list alone on the clipboard; an empty list leaves the clipboard unchanged.
void ClipboardSetFiles(const std::vector<std::string>& iFiles);

// The same questions about a drop's data.
bool MimeHasFiles(const QMimeData* iData);
std::vector<std::string> MimeFiles(const QMimeData* iData);

} // namespace ondavera
