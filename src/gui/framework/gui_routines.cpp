/*
 * Free-standing helpers for the windows: finding and running an object's settings dialog, sizing
 * and placing widgets, choosing files, copying a playlist, and passing on the news that the
 * desktop was edited. Nearly all state lives in the configuration reached through the instance, so
 * a window's place and a dialog's folder are written by one routine and read back by its
 * counterpart under the same keys. The exception is a single process-wide handler slot, which must
 * be filled before an edit can be heard.
 */
#include "gui/framework/gui_routines.h"

#include "core/instance/instance_data.h"
#include "core/instance/instance_routines.h"
#include "core/lists/factory.h"
#include "core/settings/configuration.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

#include <QApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace ondavera {

Ref<IConfigFormAdapter> FindConfigFormAdapter(IInstanceData* iInstance, const Ref<IInterface>& iObject) {
    Ref<IConfigFormAdapter> best;
    int bestPriority = 0;
    Ref<IFactory> factory = iInstance->GetFactory();
    if (!factory) {
        return best;
    }
    for (const Ref<IFactoryClass>& cls : factory->GetClasses(FactoryCategory::IConfigFormAdapter)) {
        auto adapter = Query<IConfigFormAdapter>(cls);
        if (!adapter) {
            continue;
        }
        const int priority = adapter->GetPriority(iObject);
        // The strict comparison, starting from 0, drops refusals and lets the earlier class win a
        // tie: answers of 0, 5, 5 and 3 select the second class.
        if (priority > bestPriority) {
            best = adapter;
            bestPriority = priority;
        }
    }
    return best;
}

bool ConfigureObject(IInstanceData* iInstance, const Ref<IInterface>& iObject) {
    if (!iObject) {
        return true;
    }
    Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(iInstance, iObject);
    if (!adapter) {
        // Having nothing to configure counts as success, so true does not prove that a dialog was
        // shown; false can only come from an adapter.
        return true;
    }
    return adapter->ConfigureObject(iInstance, iObject);
}

void FitLongestDate(QDateEdit* iEdit) {
    // Polishing applies the style's font first; otherwise the metrics could be taken from a font
    // the field will not be drawn with.
    iEdit->ensurePolished();
    const QFontMetrics metrics(iEdit->font());
    const QString format = iEdit->displayFormat();
    const QLocale locale = iEdit->locale();
    auto width = [&](const QDate& date) { return metrics.horizontalAdvance(locale.toString(date, format) + u' '); };
    // What the field adds to its text (frame, arrows, calendar button), as its own hint counts it.
    const int frame = iEdit->sizeHint().width() - std::max(width(iEdit->minimumDate()), width(iEdit->maximumDate()));
    int widest = 0;
    // Seven days in a row give every weekday; two-digit days and a four-digit year.
    for (int month = 1; month <= 12; ++month) {
        // Day 28 is the last one that exists in every month, so no date built here is invalid.
        for (int day = 22; day <= 28; ++day) {
            widest = std::max(widest, width(QDate(2000, month, day)));
        }
    }
    iEdit->setMinimumWidth(std::max(iEdit->minimumWidth(), widest + frame));
}

QRect FitIntoArea(QRect place, const QRect& area) {
    if (area.isEmpty()) {
        return place;
    }
    // Shrinking has to come before moving: a place larger than the area would give std::clamp an
    // upper bound below its lower one, which is undefined.
    place.setSize(place.size().boundedTo(area.size()));
    // QRect::right() is left + width - 1, hence the + 1. In an area from 0 to 1919, a place 800
    // wide can start at 1120 at most.
    place.moveLeft(std::clamp(place.left(), area.left(), area.right() - place.width() + 1));
    place.moveTop(std::clamp(place.top(), area.top(), area.bottom() - place.height() + 1));
    return place;
}

void SaveFormPosition(IInstanceData* iInstance, const std::string& iName, QWidget* iForm) {
    Ref<IConfiguration> config = iInstance->GetConfig();
    if (!config) {
        return;
    }
    // geometry() leaves out the window frame, as does the setGeometry() used for loading, so
    // repeated saving and loading does not make the window creep.
    const QRect bounds = iForm->geometry();
    config->WriteInteger(ccPosition, iName, "Left", bounds.left());
    config->WriteInteger(ccPosition, iName, "Top", bounds.top());
    config->WriteInteger(ccPosition, iName, "Width", bounds.width());
    config->WriteInteger(ccPosition, iName, "Height", bounds.height());
    config->WriteOnOff(ccPosition, iName, "Maximized", iForm->isMaximized());
}

void LoadFormPosition(IInstanceData* iInstance, const std::string& iName, QWidget* iForm,
                      bool iDefaultMaximized) {
    Ref<IConfiguration> config = iInstance->GetConfig();
    if (!config) {
        return;
    }
    const QRect current = iForm->geometry();
    const int left = config->ReadInteger(ccPosition, iName, "Left", current.left());
    const int top = config->ReadInteger(ccPosition, iName, "Top", current.top());
    const int width = config->ReadInteger(ccPosition, iName, "Width", current.width());
    const int height = config->ReadInteger(ccPosition, iName, "Height", current.height());
    // A place kept on a larger screen, or on a screen no longer there, is fitted into the
    // screen it now opens on: a window partly off the screen hides its edges and controls.
    QRect place(left, top, std::max(width, 1), std::max(height, 1));
    // The centre decides which screen a window belongs to when it straddles two. If it lies on
    // none, the form's own screen is used, then the primary one.
    QScreen* screen = QGuiApplication::screenAt(place.center());
    if (!screen) {
        screen = iForm->screen() ? iForm->screen() : QGuiApplication::primaryScreen();
    }
    if (screen) {
        place = FitIntoArea(place, screen->availableGeometry());
    }
    iForm->setGeometry(place);
    if (config->ReadOnOff(ccPosition, iName, "Maximized", iDefaultMaximized)) {
        // The flag is added to the present state, so other state flags survive.
        iForm->setWindowState(iForm->windowState() | Qt::WindowMaximized);
    }
}

namespace {

// Holds the one handler, created on first use and returned by reference so that setting it
// replaces the previous one.
std::function<void()>& DesktopEditedHandler() {
    static std::function<void()> handler;
    return handler;
}

} // namespace

void DesktopEdited() {
    // The call runs on the stored handler itself, not on a copy, so a handler must not replace
    // itself while it is running.
    if (const auto& handler = DesktopEditedHandler()) {
        handler();
    }
}

void SetDesktopEditedHandler(std::function<void()> iHandler) {
    DesktopEditedHandler() = std::move(iHandler);
}

void RememberFolder(IInstanceData* iInstance, const std::string& iKey, const std::string& iFile) {
    Ref<IConfiguration> config = iInstance ? iInstance->GetConfig() : nullptr;
    const std::string folder = std::filesystem::path(iFile).parent_path().string();
    // A cancelled dialog's empty name, or a bare file name, has no parent folder and leaves the
    // remembered one in place.
    if (config && !folder.empty()) {
        config->WriteString(ccDefaultDirectories, "DefaultDirectories", iKey, folder);
    }
}

std::string DialogStart(IInstanceData* iInstance, const std::string& iKey, const std::string& iCurrent) {
    if (!iCurrent.empty()) {
        return iCurrent;
    }
    Ref<IConfiguration> config = iInstance ? iInstance->GetConfig() : nullptr;
    return config ? ReadDefaultDirectories(*config, iKey, "") : std::string();
}

std::string WithFilterExtension(const std::string& iFile, const std::string& iChosenFilter) {
    if (iFile.empty() || !std::filesystem::path(iFile).extension().empty()) {
        return iFile;
    }
    // The first mask of the filter: "Name (*.a *.b)", "*.a;*.b" or "*.a".
    const std::size_t open = iChosenFilter.rfind('(');
    std::string masks = open == std::string::npos ? iChosenFilter : iChosenFilter.substr(open + 1);
    const std::size_t end = masks.find_first_of(" ;)");
    masks = masks.substr(0, end);
    // "*" fails on its length and "*.*" on its second wildcard, so neither adds anything.
    if (masks.size() < 3 || masks.compare(0, 2, "*.") != 0 || masks.find_first_of("*?", 2) != std::string::npos) {
        return iFile;
    }
    return iFile + masks.substr(1);
}

std::string GetSaveFileNameWithExtension(QWidget* iOwner, const std::string& iTitle,
                                         const std::string& iStart, const std::string& iFilter) {
    QString start = QString::fromStdString(iStart);
    QString chosen;
    for (;;) {
        // Qt also reads the chosen filter on entry, so a reopened dialog starts with the filter
        // picked before.
        const QString name = QFileDialog::getSaveFileName(iOwner, QString::fromStdString(iTitle), start,
                                                          QString::fromStdString(iFilter), &chosen);
        const std::string file = WithFilterExtension(name.toStdString(), chosen.toStdString());
        // An unchanged name is either empty after a cancel or one the dialog has already asked
        // about.
        if (file == name.toStdString() || !std::filesystem::exists(file)) {
            return file;
        }
        // The dialog's own words, in its translation.
        const QString question =
            QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
                .arg(QFileInfo(QString::fromStdString(file)).fileName());
        if (QMessageBox::warning(iOwner, QString::fromStdString(iTitle), question,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
            return file;
        }
        start = name;
    }
}

std::string PersistentListFormat(const std::string& iNodeName) {
    return "Ondavera " + iNodeName;
}

void CopyPlaylistToClipboard(const Ref<IPlaylist>& iPlaylist) {
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard || !iPlaylist) {
        return;
    }
    const QString xml = QString::fromStdString(iPlaylist->GetXML());
    auto* data = new QMimeData;
    data->setData(QString::fromStdString(PersistentListFormat("Playlist")), xml.toUtf8());
    data->setText(xml);
    QList<QUrl> files;
    for (int i = 0; i < iPlaylist->GetCount(); ++i) {
        // Items that are not files are passed over here but remain in the XML.
        if (auto file = Query<IFilePlaylistItem>(iPlaylist->GetItem(i))) {
            files.push_back(QUrl::fromLocalFile(QString::fromStdString(file->GetFilename())));
        }
    }
    if (!files.isEmpty()) {
        data->setUrls(files);
    }
    // The clipboard takes the data over.
    clipboard->setMimeData(data);
}

} // namespace ondavera
