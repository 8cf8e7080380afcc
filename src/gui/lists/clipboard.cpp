/*
 * Puts texts, named formats and file lists on Qt's clipboard and reads them back. A writer gathers
 * formats in its own QMimeData until Commit passes them on together; the readers ask the clipboard
 * anew on each call. The file tests work on plain QMimeData, so that clipboard and drop go through
 * the same code.
 */
#include "gui/lists/clipboard.h"

#include "core/object/exceptions.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

namespace ondavera {

namespace {

QClipboard& Clipboard() {
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard) {
        throw EOndavera("Cannot read clipboard data: 0");
    }
    return *clipboard;
}

} // namespace

TClipboardWriter::TClipboardWriter() : data_(new QMimeData) {}

TClipboardWriter::~TClipboardWriter() {
    // After a Commit this is the fresh, unshared object; the one handed over belongs to the
    // clipboard.
    delete data_;
}

void TClipboardWriter::SetText(const std::string& iText) {
    data_->setText(QString::fromStdString(iText));
    any_ = true;
}

void TClipboardWriter::SetFormatText(const std::string& iFormat, const std::string& iText) {
    data_->setData(QString::fromStdString(iFormat), QByteArray::fromStdString(iText));
    any_ = true;
}

void TClipboardWriter::SetFiles(const std::vector<std::string>& iFiles) {
    if (iFiles.empty()) {
        return;
    }
    QList<QUrl> urls;
    for (const std::string& file : iFiles) {
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file)));
    }
    data_->setUrls(urls);
    any_ = true;
}

void TClipboardWriter::Commit() {
    if (!any_) {
        return;
    }
    // The clipboard takes the data over.
    Clipboard().setMimeData(data_);
    // Qt owns the old object now, so the writer needs a new one before it can be filled again or
    // destroyed.
    data_ = new QMimeData;
    any_ = false;
}

bool ClipboardHasFormat(const std::string& iFormat) {
    const QMimeData* data = Clipboard().mimeData();
    return data && data->hasFormat(QString::fromStdString(iFormat));
}

std::string ClipboardGetText(const std::string& iFormat) {
    const QMimeData* data = Clipboard().mimeData();
    if (!data || !data->hasFormat(QString::fromStdString(iFormat))) {
        throw EOndavera("Cannot read clipboard data: 0");
    }
    return data->data(QString::fromStdString(iFormat)).toStdString();
}

bool MimeHasFiles(const QMimeData* iData) {
    if (!iData || !iData->hasUrls()) {
        return false;
    }
    // One local file is enough. Web addresses alone don't count, in line with MimeFiles, which
    // leaves them out.
    for (const QUrl& url : iData->urls()) {
        if (url.isLocalFile()) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> MimeFiles(const QMimeData* iData) {
    std::vector<std::string> files;
    if (!iData) {
        return files;
    }
    for (const QUrl& url : iData->urls()) {
        if (url.isLocalFile()) {
            files.push_back(url.toLocalFile().toStdString());
        }
    }
    return files;
}

bool ClipboardHasFiles() {
    return MimeHasFiles(Clipboard().mimeData());
}

std::vector<std::string> ClipboardGetFiles() {
    // MimeFiles would answer with an empty list here; the check turns that case into an exception.
    if (!ClipboardHasFiles()) {
        throw EOndavera("Cannot read clipboard data: 0");
    }
    return MimeFiles(Clipboard().mimeData());
}

void ClipboardSetFiles(const std::vector<std::string>& iFiles) {
    TClipboardWriter writer;
    writer.SetFiles(iFiles);
    writer.Commit();
}

} // namespace ondavera
