/*
 * Shows a line of text with a configurable font, background and alignment, and builds on it a
 * window that formats a time, plus the settings dialogs for both. TTextPanel holds the look and
 * can load, save and copy it, so window and dialog preview share one implementation. The time
 * window rebuilds its text every 100 ms from its two format strings and the virtual GetTime. A
 * dialog edits a preview panel and input fields of its own, and the window changes only when
 * ApplyToToolWindow copies them over. Load, save and apply run the base class step first at each
 * level.
 */
#include "dialogs/toolwindows/text_tool_window.h"

#include "core/settings/configuration.h"
#include "dialogs/toolwindows/toolwindow_rules.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_colors.h"
#include "gui/framework/tool_window_rules.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace ondavera {

namespace {

// 0 is left, 1 is right, and any other value is centred, 2 being the one the radio buttons use. An
// unknown number therefore still gives a usable alignment.
Qt::Alignment QtAlignment(int alignment) {
    switch (alignment) {
    case 0:
        return Qt::AlignLeft | Qt::AlignVCenter;
    case 1:
        return Qt::AlignRight | Qt::AlignVCenter;
    default:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    }
}

// Pixels of a font of that many points on a 96 dots-per-inch screen, rounded.
int FontPixelHeight(const TFont& font) {
    // A negative size counts by its magnitude. 12 points give 16 pixels, and 10 points give 13.33,
    // rounded to 13.
    return static_cast<int>(std::lround(std::abs(font.Size) * 96.0 / 72.0));
}

} // namespace

// The colour is a separate argument because a QFont carries none.
TFont FromQtFont(const QFont& font, TColor color) {
    TFont result;
    result.Name = font.family().toStdString();
    // A QFont set in pixels reports -1 as its point size; its pixels are then converted at 96 dots
    // per inch, so 16 pixels become 12 points.
    result.Size = font.pointSize() > 0 ? font.pointSize()
                                       : static_cast<int>(std::lround(font.pixelSize() * 72.0 / 96.0));
    result.Style = (font.bold() ? unsigned{fsBold} : 0u) | (font.italic() ? unsigned{fsItalic} : 0u) |
                   (font.underline() ? unsigned{fsUnderline} : 0u) |
                   (font.strikeOut() ? unsigned{fsStrikeOut} : 0u);
    result.Color = color;
    return result;
}

std::optional<QFont> AskFont(QWidget* parent, const QFont& font) {
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, font, parent);
    // On cancel the dialog hands back the font it was given, so only the flag tells a cancel from
    // choosing the same font again.
    return ok ? std::optional<QFont>(chosen) : std::nullopt;
}

// ---- panel ----

TTextPanel::TTextPanel(QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
    // Without this the Window colour set by SetBackground would not be painted.
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_);
    label_->setWordWrap(false);
    label_->setMinimumSize(1, 1);
    // With the size hint ignored and a minimum of one pixel, a long text is cut off instead of
    // forcing the window wider.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Clicks go to the window below.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The window colour, not the border colour a tool window frame gives its children.
    SetBackground(QApplication::palette().color(QPalette::Window));
    // Passes the members' initial values on to the label, so stored look and visible look agree
    // from the start.
    SetTextFont(font_);
    SetAlignment(alignment_);
}

void TTextPanel::SetTextFont(const TFont& font) {
    // The font is kept in its own form beside the converted one, so SaveLook writes what was set
    // and not the result of a conversion to Qt and back.
    font_ = font;
    label_->setFont(ToQtFont(font));
    QPalette p = label_->palette();
    // The text colour travels in the label's palette, since the font given to the label has no
    // colour.
    p.setColor(QPalette::WindowText, ToQColor(font.Color));
    label_->setPalette(p);
}

void TTextPanel::SetBackground(const QColor& color) {
    background_ = color;
    // Coloured on the panel itself, not on the label; the label draws its text on top.
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
}

void TTextPanel::SetAlignment(int alignment) {
    alignment_ = alignment;
    label_->setAlignment(QtAlignment(alignment));
}

std::string TTextPanel::Text() const {
    return label_->text().toStdString();
}

void TTextPanel::SetText(const std::string& text) {
    label_->setText(QString::fromStdString(text));
}

void TTextPanel::LoadLook(IConfiguration& config, const std::string& category, const std::string& section,
                          const std::string& prefix) {
    // ReadFont works on a copy that starts as the present font, and SetTextFont then updates both
    // the member and the label. Colour and alignment likewise pass their present values as
    // defaults.
    TFont font = font_;
    config.ReadFont(category, section, prefix, font);
    SetTextFont(font);
    SetBackground(
        ToQColor(config.ReadColor(category, section, prefix + "BackgroundColor", FromQColor(background_))));
    // alignment_ goes in twice: as text, for the default of the read, and as a number, for the
    // fallback of the conversion.
    SetAlignment(StrToAlignment(
        config.ReadString(category, section, prefix + "Alignment", AlignmentToStr(alignment_)), alignment_));
}

void TTextPanel::SaveLook(IConfiguration& config, const std::string& category, const std::string& section,
                          const std::string& prefix) const {
    // Prefix and key names must match LoadLook. The prefix keeps the looks of several panels apart
    // within one section.
    config.WriteFont(category, section, prefix, font_);
    config.WriteColor(category, section, prefix + "BackgroundColor", FromQColor(background_));
    config.WriteString(category, section, prefix + "Alignment", AlignmentToStr(alignment_));
}

// Copies the look but not the text, so a preview keeps its sample and a window keeps its content.
void TTextPanel::CopyLook(const TTextPanel& from) {
    SetTextFont(from.font_);
    SetBackground(from.background_);
    SetAlignment(from.alignment_);
}

// ---- look group ----

TTextLookGroup::TTextLookGroup(const QString& title, const TTextPanel& look, const std::string& sample,
                               TLookChoosers choosers, const QString& nameSuffix, QWidget* parent)
    : QGroupBox(title, parent), preview_(new TTextPanel), choosers_(std::move(choosers)) {
    auto* layout = new QVBoxLayout(this);
    preview_->setObjectName("pnlTextPreview" + nameSuffix);
    preview_->CopyLook(look);
    preview_->SetText(sample);
    preview_->setMinimumHeight(60);
    layout->addWidget(preview_);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Alignment:"));
    // The buttons stand in the order left, center, right, but the values are those of QtAlignment:
    // 0, 2, 1. Each caption therefore carries its number instead of relying on its place.
    const std::array<std::pair<const char*, int>, 3> radios = {std::pair{"Left", 0}, std::pair{"Center", 2},
                                                               std::pair{"Right", 1}};
    for (auto [caption, alignment] : radios) {
        auto* radio = new QRadioButton(caption);
        radio->setObjectName(QString("rbAlignment") + caption + nameSuffix);
        // Checked before the signal is connected, so setting the initial state does not call the
        // handler.
        radio->setChecked(preview_->Alignment() == alignment);
        // The init capture is needed because a structured binding cannot be captured by its plain
        // name before C++20.
        connect(radio, &QRadioButton::toggled, this, [this, alignment = alignment](bool on) {
            // Changing the choice fires toggled twice, once for the button going off and once for
            // the one going on; only the latter sets the alignment.
            if (on) {
                preview_->SetAlignment(alignment);
            }
        });
        row->addWidget(radio);
    }
    row->addStretch();
    layout->addLayout(row);

    auto* buttons = new QHBoxLayout;
    auto* btnFont = new QPushButton("Change Font...");
    btnFont->setObjectName("btnChangeFont" + nameSuffix);
    auto* btnColor = new QPushButton("Change Background Color...");
    btnColor->setObjectName("btnChangeBackgroundColor" + nameSuffix);
    buttons->addWidget(btnFont);
    buttons->addWidget(btnColor);
    buttons->addStretch();
    layout->addLayout(buttons);

    connect(btnFont, &QPushButton::clicked, this, Guarded("Change Font...", [this](bool) {
                if (auto font = choosers_.ChooseFont(ToQtFont(preview_->TextFont()))) {
                    // The chosen QFont has no colour, so the preview's present text colour is
                    // carried over. A cancelled choice changes nothing.
                    preview_->SetTextFont(FromQtFont(*font, preview_->TextFont().Color));
                }
            }));
    connect(btnColor, &QPushButton::clicked, this, Guarded("Change Background Color...", [this](bool) {
                if (auto color = choosers_.ChooseColor(preview_->Background())) {
                    preview_->SetBackground(*color);
                }
            }));
}

// ---- text window ----

TBaseTextToolWindowForm::TBaseTextToolWindowForm(QWidget* owner, IInstanceData* instance)
    : TBaseToolWindowForm(owner, instance), textPanel_(new TTextPanel(PnlMain())) {
    auto* layout = new QVBoxLayout(PnlMain());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textPanel_);
}

int TBaseTextToolWindowForm::GetDefaultHeight() const {
    // Follows the font: 12 points are 16 pixels, so a border width of 2 gives a height of 20.
    return FontPixelHeight(textPanel_->TextFont()) + 2 * GetBorderWidth();
}

QDialog* TBaseTextToolWindowForm::CreateConfigForm(QWidget* owner) {
    return new TBaseTextToolWindowConfigForm(owner, this, Instance());
}

void TBaseTextToolWindowForm::LoadConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseToolWindowForm::LoadConfig(iCategory, iSection);
    if (Ref<IConfiguration> config = Instance()->GetConfig()) {
        // KeyPrefix must be the same here as in SaveConfig, so a derived class has to set it
        // before either is called.
        textPanel_->LoadLook(*config, iCategory, iSection, KeyPrefix);
    }
}

void TBaseTextToolWindowForm::SaveConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseToolWindowForm::SaveConfig(iCategory, iSection);
    if (Ref<IConfiguration> config = Instance()->GetConfig()) {
        textPanel_->SaveLook(*config, iCategory, iSection, KeyPrefix);
    }
}

// ---- time window ----

TBaseTimeToolWindowForm::TBaseTimeToolWindowForm(QWidget* owner, IInstanceData* instance)
    : TBaseTextToolWindowForm(owner, instance) {
    // The constructor sets no text itself: a virtual call from here would not reach the GetTime of
    // a derived class. The first text comes with the timer.
    timUpdate_.SetInterval(std::chrono::milliseconds(100));
    timUpdate_.SetOnTimer(
        [this] { RunGuarded("TBaseTimeToolWindowForm.timUpdate", [this] { UpdateText(); }); });
    timUpdate_.Start();
}

TBaseTimeToolWindowForm::~TBaseTimeToolWindowForm() {
    // The callback uses this window, so it must not fire during destruction.
    timUpdate_.Stop();
}

std::string TBaseTimeToolWindowForm::GetText() {
    return FormatTimeText(TextFormat, TimeFormat, GetTime());
}

void TBaseTimeToolWindowForm::UpdateText() {
    std::string text;
    // A format or time that throws puts its message in the panel instead of raising an error ten
    // times a second. AfterUpdate then receives that message as the text.
    try {
        text = GetText();
    } catch (const std::exception& e) {
        text = e.what();
    }
    TextPanel()->SetText(text);
    AfterUpdate(text);
}

void TBaseTimeToolWindowForm::ShowWhen(bool hasContent) {
    // A window that is not placed stays hidden whatever its content. A placed one is hidden only
    // when it has no content and auto-hide is on.
    const bool visible = GetPlaced() && (hasContent || !GetAutoHide());
    // Called repeatedly, this touches the window only when its visibility has to change.
    if (isVisible() != visible) {
        setVisible(visible);
    }
}

QDialog* TBaseTimeToolWindowForm::CreateConfigForm(QWidget* owner) {
    return new TBaseTimeToolWindowConfigForm(owner, this, Instance());
}

void TBaseTimeToolWindowForm::LoadConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseTextToolWindowForm::LoadConfig(iCategory, iSection);
    if (Ref<IConfiguration> config = Instance()->GetConfig()) {
        // The present value is the default, so a format set by a derived constructor, such as
        // "hh:nn:ss" in TTimeToolWindowForm, stays in use when none is stored.
        TimeFormat = config->ReadString(iCategory, iSection, "TimeFormat", TimeFormat);
        TextFormat = config->ReadString(iCategory, iSection, "TextFormat", TextFormat);
    }
}

void TBaseTimeToolWindowForm::SaveConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseTextToolWindowForm::SaveConfig(iCategory, iSection);
    if (Ref<IConfiguration> config = Instance()->GetConfig()) {
        config->WriteString(iCategory, iSection, "TimeFormat", TimeFormat);
        config->WriteString(iCategory, iSection, "TextFormat", TextFormat);
    }
}

// ---- text dialog ----

TBaseTextToolWindowConfigForm::TBaseTextToolWindowConfigForm(QWidget* owner, TBaseTextToolWindowForm* window,
                                                             IInstanceData* instance,
                                                             const QString& groupTitle)
    : TBaseToolWindowConfigForm(owner, window, instance), appearance_(new QWidget) {
    auto* page = new QVBoxLayout(appearance_);
    // The group copies the look out of the window's panel, so edits in the dialog do not touch the
    // window.
    lookGroup_ = new TTextLookGroup(groupTitle, *window->TextPanel(), "AaBbYyZz 12:34", Choosers());
    page->addWidget(lookGroup_);
    Tabs()->insertTab(0, appearance_, "Appearance");
    Tabs()->setCurrentIndex(0);
}

TLookChoosers TBaseTextToolWindowConfigForm::Choosers() {
    // ColorChooser and FontChooser are tested at each click, not here, so one assigned after the
    // dialog was built still takes effect. The functions capture this and must not outlive the
    // dialog.
    return {[this](const QColor& color) { return ColorChooser ? ColorChooser(color) : ChooseColor(color); },
            [this](const QFont& font) { return FontChooser ? FontChooser(font) : AskFont(this, font); }};
}

void TBaseTextToolWindowConfigForm::ApplyToToolWindow() {
    TBaseToolWindowConfigForm::ApplyToToolWindow();
    // Only the look is copied; the sample text stays in the preview.
    static_cast<TBaseTextToolWindowForm*>(ToolWindow())->TextPanel()->CopyLook(*Preview());
}

// ---- time dialog ----

QStringList TBaseTimeToolWindowConfigForm::DefaultTimeFormats() {
    // These are suggestions only, as the combo box is editable and takes other formats too.
    return {"hh:nn:ss",         "t",     "tt",     "dd.mm.yyyy", "ddd, dd.mm.yyyy",
            "dddd, dd.mm.yyyy", "ddddd", "dddddd", "ddddd, tt"};
}

TBaseTimeToolWindowConfigForm::TBaseTimeToolWindowConfigForm(QWidget* owner, TBaseTimeToolWindowForm* window,
                                                             IInstanceData* instance,
                                                             const QStringList& timeFormats)
    : TBaseTextToolWindowConfigForm(owner, window, instance), window_(window) {
    auto* form = new QFormLayout;
    cbTimeFormat_ = new QComboBox;
    cbTimeFormat_->setObjectName("cbTimeFormat");
    cbTimeFormat_->setEditable(true);
    cbTimeFormat_->addItems(timeFormats);
    // Has to follow addItems: filling an empty combo box selects its first entry, which would
    // overwrite the window's own format in the edit field.
    cbTimeFormat_->setEditText(QString::fromStdString(window->TimeFormat));
    form->addRow("Time format:", cbTimeFormat_);
    edTextFormat_ = new QLineEdit(QString::fromStdString(window->TextFormat));
    edTextFormat_->setObjectName("edTextFormat");
    form->addRow("Text format:", edTextFormat_);
    form->addRow("", new QLabel("(%s represents the formatted time/date)"));
    // The cast relies on the base constructor, which gives the appearance page a QVBoxLayout.
    static_cast<QVBoxLayout*>(AppearancePage()->layout())->addLayout(form);
    static_cast<QVBoxLayout*>(AppearancePage()->layout())->addStretch();

    connect(edTextFormat_, &QLineEdit::textChanged, this,
            Guarded("edTextFormat", [this](const QString&) { RefreshPreview(); }));
    connect(cbTimeFormat_, &QComboBox::editTextChanged, this,
            Guarded("cbTimeFormat", [this](const QString&) { RefreshPreview(); }));
    // Typing already refreshes the preview; the timer is there so that the time shown keeps
    // running between edits.
    timUpdate_.SetInterval(std::chrono::milliseconds(100));
    timUpdate_.SetOnTimer(
        [this] { RunGuarded("TBaseTimeToolWindowConfigForm.timUpdate", [this] { RefreshPreview(); }); });
    timUpdate_.Start();
    // The fields were filled before their signals were connected, so the first preview has to be
    // asked for.
    RefreshPreview();
}

TBaseTimeToolWindowConfigForm::~TBaseTimeToolWindowConfigForm() {
    timUpdate_.Stop();
}

void TBaseTimeToolWindowConfigForm::RefreshPreview() {
    std::string text;
    try {
        // Combines the formats as typed, not yet applied, with the time of the real window, so
        // window_ must live as long as the dialog. A half-typed format that throws shows its
        // message in the preview.
        text = FormatTimeText(edTextFormat_->text().toStdString(), cbTimeFormat_->currentText().toStdString(),
                              window_->GetTime());
    } catch (const std::exception& e) {
        text = e.what();
    }
    Preview()->SetText(text);
}

void TBaseTimeToolWindowConfigForm::ApplyToToolWindow() {
    TBaseTextToolWindowConfigForm::ApplyToToolWindow();
    // Setting the strings is enough: the window's own timer formats with them at its next tick.
    window_->TimeFormat = cbTimeFormat_->currentText().toStdString();
    window_->TextFormat = edTextFormat_->text().toStdString();
}

} // namespace ondavera
