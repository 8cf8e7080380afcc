/*
 * Implements the windows that show a comment, the on-air state, a fixed text or a picture, each
 * with its settings dialog. A window holds its current look and content, LoadConfig and SaveConfig
 * exchange them with the configuration, and the dialog works on a preview that reaches the window
 * only through ApplyToToolWindow. Overrides of these three call the base version first and then
 * handle their own part. Besides settings, content arrives by a dropped playlist in the comment
 * viewer, by a message in the on-air windows and by a remote command in the static text.
 */
#include "dialogs/toolwindows/info_windows.h"

#include "core/object/exceptions.h"
#include "core/object/message.h"
#include "core/object/message_queue.h"
#include "core/object/observable.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "dialogs/toolwindows/dragged_list.h"
#include "dialogs/toolwindows/toolwindow_rules.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/qt_colors.h"
#include "gui/framework/tool_window_rules.h"
#include "gui/framework/window_queue.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playlist.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace ondavera {

namespace {

// 1 is right and 2 is centred; 0 and every other value fall back to left.
Qt::Alignment QtMemoAlignment(int alignment) {
    return alignment == 1 ? Qt::AlignRight : alignment == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
}

} // namespace

// ---- comment viewer ----

TCommentMemo::TCommentMemo(QWidget* parent) : QTextEdit(parent) {
    // Pasted text loses its formatting, so the look set by the window applies to the whole memo.
    setAcceptRichText(false);
    setAcceptDrops(true);
    // A bar that is always there keeps the text width the same for short and long comments.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

// QTextEdit's own handler is not called, so ordinary text drags are refused. Accepting here is
// what lets Qt deliver the later move and drop events.
void TCommentMemo::dragEnterEvent(QDragEnterEvent* event) {
    RunGuarded("TCommentViewer.DragOver", [&] {
        DraggedPlaylist(event->mimeData(), this) ? event->acceptProposedAction() : event->ignore();
    });
}

// Repeats the test of dragEnterEvent; without this override QTextEdit would judge the movement by
// whether it can insert the data as text.
void TCommentMemo::dragMoveEvent(QDragMoveEvent* event) {
    RunGuarded("TCommentViewer.DragOver", [&] {
        DraggedPlaylist(event->mimeData(), this) ? event->acceptProposedAction() : event->ignore();
    });
}

// Asks for the playlist again, since nothing is kept from the enter event. The base handler is
// left out, so the drop does not insert text at the cursor.
void TCommentMemo::dropEvent(QDropEvent* event) {
    RunGuarded("TCommentViewer.Drop", [&] {
        if (Ref<IPlaylist> list = DraggedPlaylist(event->mimeData(), this)) {
            event->acceptProposedAction();
            // The callback may be unset; the drop is then accepted without effect.
            if (OnDropList) {
                OnDropList(list);
            }
        }
    });
}

// The memo is created in the initialiser list as a child of PnlMain, which the base constructor
// has to provide first.
TCommentViewerToolWindowForm::TCommentViewerToolWindowForm(QWidget* owner, IInstanceData* instance)
    : TBaseToolWindowForm(owner, instance), memComment_(new TCommentMemo(PnlMain())) {
    memComment_->setObjectName("memComment");
    auto* layout = new QVBoxLayout(PnlMain());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(memComment_);
    memComment_->OnDropList = [this](const Ref<IPlaylist>& list) { ShowComment(list); };
    // Applies the defaults of the fields to the memo, so both agree before any configuration is
    // loaded.
    SetMemoLook(font_, background_, alignment_);
    resize(width(), GetDefaultHeight());
}

// The one place where the look changes. It stores the values in the fields, which SaveConfig and
// the dialog read, and then applies them to the memo.
void TCommentViewerToolWindowForm::SetMemoLook(const TFont& font, const QColor& background, int alignment) {
    font_ = font;
    background_ = background;
    alignment_ = alignment;
    memComment_->setFont(ToQtFont(font));
    QPalette p = memComment_->palette();
    p.setColor(QPalette::Base, background);
    // A QFont has no colour, so the font's colour goes into the palette.
    p.setColor(QPalette::Text, ToQColor(font.Color));
    memComment_->setPalette(p);
    // Alignment belongs to the paragraphs and not to the widget, so it is merged into every block
    // the document has now. Text that replaces them later needs it again.
    QTextCursor cursor(memComment_->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat block;
    block.setAlignment(QtMemoAlignment(alignment));
    cursor.mergeBlockFormat(block);
}

// The count is checked first because item 0 is read below; further items of the list are ignored.
void TCommentViewerToolWindowForm::ShowComment(const Ref<IPlaylist>& list) {
    if (!list || list->GetCount() == 0) {
        return;
    }
    memComment_->setPlainText(QString::fromStdString(list->GetItem(0)->GetComment()));
    // setPlainText has rebuilt the paragraphs, so the stored look, above all the alignment, is
    // applied again.
    SetMemoLook(font_, background_, alignment_);
}

QDialog* TCommentViewerToolWindowForm::CreateConfigForm(QWidget* owner) {
    return new TCommentViewerToolWindowConfigForm(owner, this, Instance());
}

void TCommentViewerToolWindowForm::LoadConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseToolWindowForm::LoadConfig(iCategory, iSection);
    Ref<IConfiguration> config = Instance()->GetConfig();
    if (!config) {
        return;
    }
    // All values are read into locals that start from the current look, then applied in a single
    // call. Entries that are missing therefore keep what the window had.
    TFont font = font_;
    config->ReadFont(iCategory, iSection, "", font);
    const QColor background =
        ToQColor(config->ReadColor(iCategory, iSection, "BackgroundColor", FromQColor(background_)));
    const int alignment = StrToAlignment(
        config->ReadString(iCategory, iSection, "Alignment", AlignmentToStr(alignment_)), alignment_);
    SetMemoLook(font, background, alignment);
}

void TCommentViewerToolWindowForm::SaveConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseToolWindowForm::SaveConfig(iCategory, iSection);
    if (Ref<IConfiguration> config = Instance()->GetConfig()) {
        config->WriteFont(iCategory, iSection, "", font_);
        config->WriteColor(iCategory, iSection, "BackgroundColor", FromQColor(background_));
        config->WriteString(iCategory, iSection, "Alignment", AlignmentToStr(alignment_));
    }
}

// Builds the page from the window's current look; later changes stay in the preview until
// ApplyToToolWindow.
TCommentViewerToolWindowConfigForm::TCommentViewerToolWindowConfigForm(QWidget* owner,
                                                                       TCommentViewerToolWindowForm* window,
                                                                       IInstanceData* instance)
    : TBaseToolWindowConfigForm(owner, window, instance) {
    // The look group takes its starting look from a TTextPanel, which the memo is not, so a local
    // panel carries font, background and alignment over. It lives only as long as this
    // constructor.
    TTextPanel look;
    look.SetTextFont(window->MemoFont());
    look.SetBackground(window->MemoBackground());
    look.SetAlignment(window->MemoAlignment());
    // The callbacks are tested at the moment of choosing, so a ColorChooser or FontChooser
    // assigned after construction still takes the place of the standard dialog.
    TLookChoosers choosers{
        [this](const QColor& color) { return ColorChooser ? ColorChooser(color) : ChooseColor(color); },
        [this](const QFont& font) { return FontChooser ? FontChooser(font) : AskFont(this, font); }};
    group_ = new TTextLookGroup("Text Properties", look, "This is a demo comment.", choosers);
    group_->Preview()->setObjectName("memPreview");
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(group_);
    layout->addStretch();
    // The page goes in front of the base's pages and has to be selected by hand, as inserting does
    // not change the current page.
    Tabs()->insertTab(0, page, "Appearance");
    Tabs()->setCurrentIndex(0);
}

// Only the look is taken from the preview; its demo text never reaches the memo.
void TCommentViewerToolWindowConfigForm::ApplyToToolWindow() {
    TBaseToolWindowConfigForm::ApplyToToolWindow();
    static_cast<TCommentViewerToolWindowForm*>(ToolWindow())
        ->SetMemoLook(Preview()->TextFont(), Preview()->Background(), Preview()->Alignment());
}

// ---- on-air status ----

TOnAirStatusToolWindowForm::TOnAirStatusToolWindowForm(QWidget* owner, IInstanceData* instance)
    : TBaseTextToolWindowForm(owner, instance), pnlOffAir_(new TTextPanel(this)) {
    KeyPrefix = "OnAir";
    TextPanel()->SetText("ON AIR");
    TextPanel()->SetBackground(QColor(255, 0, 0));
    TextPanel()->SetTextFont(TFont{"Arial", 24, 0, FromQColor(Qt::white)});
    pnlOffAir_->setObjectName("pnlOffAir");
    pnlOffAir_->SetText("OFF AIR");
    pnlOffAir_->SetTextFont(TFont{"Arial", 24, 0, FromQColor(QColor(255, 0, 0))});
    // Both panels sit in the window's own layout; as ShowState hides one of them, the other gets
    // the space.
    layout()->addWidget(pnlOffAir_);
    pnlOffAir_->hide();
    // An instance that offers no IObservable is not subscribed to, and the window then stays with
    // the state found below.
    if (auto observable = Query<IObservable>(Ref<IInterface>(instance))) {
        // Keeps a reference to the very object subscribed to, for the destructor to unsubscribe.
        observed_ = Ref<IInterface>(observable.get());
        MessageQueue()->Subscribe(observable.get());
    }
    // Messages report changes only, so the state at the start has to be fetched once.
    ShowState();
    resize(width(), GetDefaultHeight());
}

// Undoes the subscription by way of observed_, which the constructor fills only when it has
// subscribed.
TOnAirStatusToolWindowForm::~TOnAirStatusToolWindowForm() {
    if (auto observable = Query<IObservable>(observed_)) {
        MessageQueue()->Unsubscribe(observable.get());
    }
}

// Reads the state from the instance each time and sets both panels from it, so exactly one of them
// is enabled to show.
void TOnAirStatusToolWindowForm::ShowState() {
    const bool onAir = Instance()->GetOnAir();
    PnlMain()->setVisible(onAir);
    pnlOffAir_->setVisible(!onAir);
}

// The message serves only as a signal; its content is not used, since ShowState asks the instance
// itself.
void TOnAirStatusToolWindowForm::HandleMessage(const Ref<IBaseMessage>& iMessage) {
    TBaseTextToolWindowForm::HandleMessage(iMessage);
    if (iMessage->GetMessageType() == "INSTANCE_ONAIRCHANGE") {
        ShowState();
    }
}

QDialog* TOnAirStatusToolWindowForm::CreateConfigForm(QWidget* owner) {
    return new TOnAirStatusToolWindowConfigForm(owner, this, Instance());
}

// The base reads its part first; the on-air caption and everything about the off-air panel are
// read here, with the present values as defaults.
void TOnAirStatusToolWindowForm::LoadConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseTextToolWindowForm::LoadConfig(iCategory, iSection);
    Ref<IConfiguration> config = Instance()->GetConfig();
    if (!config) {
        return;
    }
    TextPanel()->SetText(config->ReadString(iCategory, iSection, "OnAirCaption", TextPanel()->Text()));
    // ReadFont changes the font passed to it, so a copy is filled and then handed back to the
    // panel.
    TFont font = pnlOffAir_->TextFont();
    config->ReadFont(iCategory, iSection, "OffAir", font);
    pnlOffAir_->SetTextFont(font);
    pnlOffAir_->SetBackground(ToQColor(config->ReadColor(iCategory, iSection, "OffAirBackgroundColor",
                                                         FromQColor(pnlOffAir_->Background()))));
    pnlOffAir_->SetText(config->ReadString(iCategory, iSection, "OffAirCaption", pnlOffAir_->Text()));
    pnlOffAir_->SetAlignment(StrToAlignment(
        config->ReadString(iCategory, iSection, "OffAirAlignment", AlignmentToStr(pnlOffAir_->Alignment())),
        pnlOffAir_->Alignment()));
}

void TOnAirStatusToolWindowForm::SaveConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseTextToolWindowForm::SaveConfig(iCategory, iSection);
    Ref<IConfiguration> config = Instance()->GetConfig();
    if (!config) {
        return;
    }
    config->WriteString(iCategory, iSection, "OnAirCaption", TextPanel()->Text());
    // SaveLook writes under the prefix "OffAir". LoadConfig spells out the matching names, such as
    // OffAirBackgroundColor and OffAirAlignment, so a change of names must be made on both sides.
    pnlOffAir_->SaveLook(*config, iCategory, iSection, "OffAir");
    config->WriteString(iCategory, iSection, "OffAirCaption", pnlOffAir_->Text());
}

// Only the left button switches. No press is passed on to the base class, whichever button it was.
void TOnAirSwitchToolWindowForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    event->accept();
    // The panels are not touched here; they follow through ShowState once INSTANCE_ONAIRCHANGE
    // arrives.
    RunGuarded("TOnAirSwitch.Click", [this] {
        // The panel that shows decides: the on-air panel switches off, the other on.
        Instance()->SetOnAir(!PnlMain()->isVisible());
    });
}

// Extends the base's appearance page: the on-air text field goes into the existing look group, and
// a second group for off air is added below it.
TOnAirStatusToolWindowConfigForm::TOnAirStatusToolWindowConfigForm(QWidget* owner,
                                                                   TOnAirStatusToolWindowForm* window,
                                                                   IInstanceData* instance)
    : TBaseTextToolWindowConfigForm(owner, window, instance, "On Air Text Properties") {
    // The casts to QVBoxLayout are unchecked, so the base page and the look groups must keep
    // vertical box layouts.
    auto* page = static_cast<QVBoxLayout*>(AppearancePage()->layout());
    auto* onForm = new QFormLayout;
    edOnAirText_ = new QLineEdit(QString::fromStdString(window->TextPanel()->Text()));
    edOnAirText_->setObjectName("edOnAirText");
    onForm->addRow("Text:", edOnAirText_);
    static_cast<QVBoxLayout*>(LookGroup()->layout())->addLayout(onForm);
    // Sets the starting text by hand, because textChanged fires only on later edits.
    Preview()->SetText(window->TextPanel()->Text());
    connect(edOnAirText_, &QLineEdit::textChanged, this,
            [this](const QString& text) { Preview()->SetText(text.toStdString()); });

    // Takes look and text from the window's off-air panel and shares the choosers of the on-air
    // group.
    offGroup_ = new TTextLookGroup("Off Air Text Properties", *window->OffAirPanel(),
                                   window->OffAirPanel()->Text(), Choosers(), "OffAir");
    offGroup_->Preview()->setObjectName("pnlOffAirTextPreview");
    auto* offForm = new QFormLayout;
    edOffAirText_ = new QLineEdit(QString::fromStdString(window->OffAirPanel()->Text()));
    edOffAirText_->setObjectName("edOffAirText");
    offForm->addRow("Text:", edOffAirText_);
    static_cast<QVBoxLayout*>(offGroup_->layout())->addLayout(offForm);
    page->addWidget(offGroup_);
    page->addStretch();
    connect(edOffAirText_, &QLineEdit::textChanged, this,
            [this](const QString& text) { offGroup_->Preview()->SetText(text.toStdString()); });
}

// CopyLook is followed by a separate SetText, and both texts are taken from the edit fields rather
// than from the previews.
void TOnAirStatusToolWindowConfigForm::ApplyToToolWindow() {
    TBaseTextToolWindowConfigForm::ApplyToToolWindow();
    auto* window = static_cast<TOnAirStatusToolWindowForm*>(ToolWindow());
    window->TextPanel()->SetText(edOnAirText_->text().toStdString());
    window->OffAirPanel()->CopyLook(*offGroup_->Preview());
    window->OffAirPanel()->SetText(edOffAirText_->text().toStdString());
}

// ---- static text ----

TStaticTextToolWindowForm::TStaticTextToolWindowForm(QWidget* owner, IInstanceData* instance)
    : TBaseTextToolWindowForm(owner, instance) {
    resize(width(), GetDefaultHeight());
}

// A window showing "Studio 1" is listed as "Static Text (Studio 1)", which changes along with the
// text.
std::string TStaticTextToolWindowForm::GetCaption() const {
    return Format("%s (%s)", FormClassDescription(), TextPanel()->Text());
}

// Adds remote control to what the base offers, matching the ExecuteCommand override below.
TToolWindowCapabilities TStaticTextToolWindowForm::GetCapabilities() const {
    TToolWindowCapabilities caps = TBaseTextToolWindowForm::GetCapabilities();
    caps.Include(twcRemoteControl);
    return caps;
}

// A command that does not match is ignored. The test is on the optional and not on the text, so a
// match with an empty text would clear the panel.
void TStaticTextToolWindowForm::ExecuteCommand(const std::string& iCommand) {
    if (auto text = MatchTextCommand(iCommand)) {
        TextPanel()->SetText(*text);
    }
}

QDialog* TStaticTextToolWindowForm::CreateConfigForm(QWidget* owner) {
    return new TStaticTextToolWindowConfigForm(owner, this, Instance());
}

// The shown text is the default, so a missing entry leaves it alone.
void TStaticTextToolWindowForm::LoadConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseTextToolWindowForm::LoadConfig(iCategory, iSection);
    if (Ref<IConfiguration> config = Instance()->GetConfig()) {
        TextPanel()->SetText(config->ReadString(iCategory, iSection, "Text", TextPanel()->Text()));
    }
}

// Saves whatever the panel shows now, including a text set by a remote command.
void TStaticTextToolWindowForm::SaveConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseTextToolWindowForm::SaveConfig(iCategory, iSection);
    if (Ref<IConfiguration> config = Instance()->GetConfig()) {
        config->WriteString(iCategory, iSection, "Text", TextPanel()->Text());
    }
}

// The text field comes below the base's look settings, and typing in it updates the preview at
// once.
TStaticTextToolWindowConfigForm::TStaticTextToolWindowConfigForm(QWidget* owner,
                                                                 TStaticTextToolWindowForm* window,
                                                                 IInstanceData* instance)
    : TBaseTextToolWindowConfigForm(owner, window, instance) {
    auto* form = new QFormLayout;
    edText_ = new QLineEdit(QString::fromStdString(window->TextPanel()->Text()));
    edText_->setObjectName("edText");
    form->addRow("Text:", edText_);
    static_cast<QVBoxLayout*>(AppearancePage()->layout())->addLayout(form);
    static_cast<QVBoxLayout*>(AppearancePage()->layout())->addStretch();
    Preview()->SetText(window->TextPanel()->Text());
    connect(edText_, &QLineEdit::textChanged, this,
            [this](const QString& text) { Preview()->SetText(text.toStdString()); });
}

// The base applies its part first, then the text follows from the edit field.
void TStaticTextToolWindowConfigForm::ApplyToToolWindow() {
    TBaseTextToolWindowConfigForm::ApplyToToolWindow();
    static_cast<TStaticTextToolWindowForm*>(ToolWindow())
        ->TextPanel()
        ->SetText(edText_->text().toStdString());
}

// ---- image ----

TImageToolWindowForm::TImageToolWindowForm(QWidget* owner, IInstanceData* instance)
    : TBaseToolWindowForm(owner, instance), imgImage_(new QLabel(PnlMain())) {
    imgImage_->setObjectName("imgImage");
    imgImage_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(PnlMain());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(imgImage_);
}

// The name is stored before loading, so SaveConfig writes back even the name of a file that could
// not be read, and the next LoadConfig tries it again.
void TImageToolWindowForm::SetFileName(const std::string& fileName) {
    fileName_ = fileName;
    if (fileName.empty()) {
        return;
    }
    // Loads into a local first, because a failed load leaves a QPixmap null and would lose the
    // picture on display.
    QPixmap picture;
    if (picture.load(QString::fromStdString(fileName))) {
        picture_ = picture;
        imgImage_->setPixmap(picture_);
    }
}

// Only the last part of the path is shown: "/pictures/logo.png" gives "Image (logo.png)".
std::string TImageToolWindowForm::GetCaption() const {
    return Format("%s (%s)", FormClassDescription(), std::filesystem::path(fileName_).filename().string());
}

// The picture's own height in pixels; it is 0 as long as no picture has been loaded.
int TImageToolWindowForm::GetDefaultHeight() const {
    return picture_.height();
}

QDialog* TImageToolWindowForm::CreateConfigForm(QWidget* owner) {
    return new TImageToolWindowConfigForm(owner, this, Instance());
}

void TImageToolWindowForm::LoadConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseToolWindowForm::LoadConfig(iCategory, iSection);
    if (Ref<IConfiguration> config = Instance()->GetConfig()) {
        // Going through SetFileName loads the picture along with the name.
        SetFileName(config->ReadString(iCategory, iSection, "Filename", fileName_));
    }
}

void TImageToolWindowForm::SaveConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseToolWindowForm::SaveConfig(iCategory, iSection);
    if (Ref<IConfiguration> config = Instance()->GetConfig()) {
        config->WriteString(iCategory, iSection, "Filename", fileName_);
    }
}

// fileName_ starts with the window's name, so applying without choosing a file keeps the present
// one.
TImageToolWindowConfigForm::TImageToolWindowConfigForm(QWidget* owner, TImageToolWindowForm* window,
                                                       IInstanceData* instance)
    : TBaseToolWindowConfigForm(owner, window, instance), fileName_(window->GetFileName()) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox("Appearance");
    auto* groupLayout = new QVBoxLayout(group);
    preview_ = new QLabel;
    preview_->setObjectName("imgPreview");
    preview_->setAlignment(Qt::AlignCenter);
    // Keeps room for the preview while there is no picture.
    preview_->setMinimumSize(160, 120);
    groupLayout->addWidget(preview_, 1);
    auto* btnLoad = new QPushButton("Load...");
    btnLoad->setObjectName("btnLoad");
    groupLayout->addWidget(btnLoad, 0, Qt::AlignLeft);
    layout->addWidget(group, 1);
    Tabs()->insertTab(0, page, "Image");
    Tabs()->setCurrentIndex(0);
    // Uses the pixmap the window already holds and does not read the file again.
    if (!window->Picture().isNull()) {
        preview_->setPixmap(window->Picture());
    }
    connect(btnLoad, &QPushButton::clicked, this, Guarded("Load...", [this](bool) {
                std::string chosen;
                // With a FileChooser neither the file dialog nor the remembered folder comes into
                // play.
                if (FileChooser) {
                    chosen = FileChooser();
                } else {
                    // The filter follows the formats Qt can read at run time; with png and jpg it
                    // would read "Pictures (*.png *.jpg)".
                    QStringList patterns;
                    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
                        patterns << "*." + QString::fromLatin1(format);
                    }
                    const QString start = QString::fromStdString(DialogStart(Instance(), "Picture"));
                    chosen =
                        QFileDialog::getOpenFileName(this, {}, start, "Pictures (" + patterns.join(' ') + ")")
                            .toStdString();
                    // A cancelled dialog gives an empty name and leaves the folder as it was. The
                    // folder is remembered before loading, so it is kept even if the picture turns
                    // out to be unreadable.
                    if (!chosen.empty()) {
                        RememberFolder(Instance(), "Picture", chosen);
                    }
                }
                if (!chosen.empty()) {
                    LoadPicture(chosen);
                }
            }));
}

// Throws before anything is changed, so after a failure the preview and fileName_ still belong to
// the previous choice.
void TImageToolWindowConfigForm::LoadPicture(const std::string& fileName) {
    QPixmap picture;
    if (!picture.load(QString::fromStdString(fileName))) {
        throw EOndavera(Format("Cannot load the picture %s", fileName));
    }
    fileName_ = fileName;
    preview_->setPixmap(picture);
}

// Passes only the name; the window loads the file itself in SetFileName.
void TImageToolWindowConfigForm::ApplyToToolWindow() {
    TBaseToolWindowConfigForm::ApplyToToolWindow();
    static_cast<TImageToolWindowForm*>(ToolWindow())->SetFileName(fileName_);
}

} // namespace ondavera
