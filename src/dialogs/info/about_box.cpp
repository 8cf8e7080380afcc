/*
 * Builds the about dialog: a title, version and notice on top, three read-only text pages in the
 * middle and the buttons below. The texts are collected once, in the constructor, so an open
 * dialog doesn't follow later changes to the settings or the language. The homepage button passes
 * the stored address to a replaceable opener function, which is looked up at the moment of the
 * click.
 */
#include "dialogs/info/about_box.h"

#include "core/instance/instance_data.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/utils.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ondavera {

namespace {

// The libraries this build links, with their licences and project addresses.
constexpr const char* Libraries[] = {
    "Qt 6 (LGPL-3.0) - https://www.qt.io/",
    "FFmpeg (LGPL-2.1) - https://ffmpeg.org/",
    "PortAudio (MIT) - https://www.portaudio.com/",
    "JACK (LGPL-2.1) - https://jackaudio.org/",
    "libsndfile (LGPL-2.1) - https://libsndfile.github.io/libsndfile/",
    "SoundTouch (LGPL-2.1) - https://www.surina.net/soundtouch/",
    "libshout (LGPL-2.0) - https://icecast.org/",
    "libxml2 (MIT) - https://gitlab.gnome.org/GNOME/libxml2",
    "PCRE2 (BSD-3-Clause) - https://www.pcre.org/",
    "Boost.Locale, Boost.Beast, Boost.Asio (BSL-1.0) - https://www.boost.org/",
    "TagLib (LGPL-2.1) - https://taglib.org/",
    "libcurl (curl licence) - https://curl.se/",
    "SQLite (public domain) - https://sqlite.org/",
    "libpq (PostgreSQL licence) - https://www.postgresql.org/",
    "MariaDB Connector/C (LGPL-2.1) - https://mariadb.com/kb/en/mariadb-connector-c/",
    "RtMidi (MIT) - https://www.music.mcgill.ca/~gary/rtmidi/",
    "SDL2 (zlib) - https://www.libsdl.org/",
    "hidapi (BSD-3-Clause) - https://github.com/libusb/hidapi",
    "ALSA library (LGPL-2.1) - https://www.alsa-project.org/",
    "libjpeg-turbo (IJG, BSD-3-Clause) - https://libjpeg-turbo.org/",
    "libpng (libpng licence) - http://www.libpng.org/pub/png/libpng.html",
    "libxcrypt (LGPL-2.1) - https://github.com/besser82/libxcrypt",
    "libffi (MIT) - https://sourceware.org/libffi/",
};

// Adds a read-only page of plain text as the last tab. The tab widget owns the page; the returned
// pointer is only for access. Plain text means that markup in `text` is shown literally, and the
// user can still select and copy it.
QPlainTextEdit* TextPage(QTabWidget* pages, const char* name, const QString& title, const QString& text) {
    auto* page = new QPlainTextEdit(pages);
    page->setObjectName(name);
    page->setReadOnly(true);
    page->setPlainText(text);
    pages->addTab(page, title);
    return page;
}

} // namespace

std::string ProductHomepage() {
#ifdef ONDAVERA_HOMEPAGE
    // The macro has to expand to something a std::string can be built from, such as a quoted
    // literal.
    return ONDAVERA_HOMEPAGE;
#else
    return {};
#endif
}

// `instance` may be null; the page of configuration files is then empty. The widgets get the
// dialog or one of its children as parent, so they are deleted along with it.
TAboutForm::TAboutForm(QWidget* owner, IInstanceData* instance, const std::string& homepage)
    : QDialog(owner, Qt::Tool), address_(homepage) {
    setObjectName("AboutForm");
    setWindowTitle(Tr("About Ondavera..."));
    setAutoFillBackground(true);
    // Changes the Window role only, in a copy of the current palette; the other colours stay those
    // of the desktop's theme.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    resize(480, 400);
    auto* layout = new QVBoxLayout(this);
    auto* header = new QLabel(this);
    header->setObjectName("imgHeader");
    QFont big = header->font();
    // Relative to the font in use, so the title grows with the user's settings: 10 points become
    // 20.
    big.setPointSize(big.pointSize() * 2);
    big.setBold(true);
    header->setFont(big);
    header->setText("Ondavera");
    layout->addWidget(header);
    version_ = new QLabel(Q(Translate("Version ") + GetVersionString(true, true)), this);
    version_->setObjectName("lblVersion");
    QFont bold = version_->font();
    bold.setBold(true);
    version_->setFont(bold);
    layout->addWidget(version_);
    auto* notice = new QLabel(Tr("Copyright (C) The Ondavera developers. All rights reserved."), this);
    notice->setObjectName("lblNotice");
    layout->addWidget(notice);

    pages_ = new QTabWidget(this);
    pages_->setObjectName("pcPages");
    // One string per line; the empty one becomes the blank line between the people and the
    // projects.
    QStringList credits{Tr("Program: the Ondavera developers"), Tr("Artwork and icons: the Ondavera developers"), "",
                        Tr("Using code portions from the following projects:")};
    for (const char* library : Libraries) {
        credits << library;
    }
    credits_ = TextPage(pages_, "memCredits", Tr("Credits"), credits.join('\n'));
    localization_ = TextPage(pages_, "memLocalization", Tr("Localization"), Q(TranslationHeader()));
    // Both steps can come up empty: without an instance there is no configuration to ask, and a
    // null configuration leaves the page blank.
    Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
    files_ = TextPage(pages_, "memConfigurationFiles", Tr("Configuration Files"), config ? Q(config->GetInfo()) : QString());
    // The stretch factor of 1 gives the pages the extra height when the dialog is enlarged.
    layout->addWidget(pages_, 1);

    auto* buttons = new QHBoxLayout;
    homepage_ = new QPushButton(Tr("Visit Homepage"), this);
    homepage_->setObjectName("btnHomepage");
    // Keeps this button from becoming the default when it gets the focus, so Enter stays with
    // Close.
    homepage_->setAutoDefault(false);
    // The button is created even without an address and merely hidden, so HomepageButton() never
    // returns null.
    homepage_->setVisible(!address_.empty());
    // The address is one element of the argument list, so spaces or shell characters in it are
    // neither split nor interpreted. The process is detached and outlives the dialog.
    opener_ = [](const std::string& address) { QProcess::startDetached("xdg-open", {Q(address)}); };
    // Captures `this` and not the opener itself, so a function given to SetOpener after
    // construction is the one that runs.
    connect(homepage_, &QPushButton::clicked, this, Guarded("Visit Homepage", [this](bool) { opener_(address_); }));
    buttons->addWidget(homepage_);
    buttons->addStretch(1);
    auto* close = new QPushButton(Tr("Close"), this);
    close->setObjectName("btnClose");
    close->setDefault(true);
    // Esc reaches QDialog::reject, which closes as Close does.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

} // namespace ondavera
