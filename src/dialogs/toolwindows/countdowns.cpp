/*
 * Supplies the text of three countdown windows and the settings page of the player one. The hour
 * window hands its base a time through GetTime, while the event and player windows override
 * GetText and build the finished text themselves. AfterUpdate then receives a text and tells
 * ShowWhen whether there is anything to show. The player window's type and options travel in two
 * ways: LoadConfig and SaveConfig move them between the fields and the configuration, and the
 * dialog copies them into its controls and writes them back in ApplyToToolWindow.
 */
#include "dialogs/toolwindows/countdowns.h"

#include "core/settings/configuration.h"
#include "core/text/format.h"

#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ondavera {

namespace {

// Takes the set by value, so the caller's base capabilities are extended in a copy that is then
// returned.
TToolWindowCapabilities WithAutoHide(TToolWindowCapabilities caps) {
    caps.Include(twcAutoHide);
    return caps;
}

} // namespace

// ---- hour ----

THourCountdownToolWindowForm::THourCountdownToolWindowForm(QWidget* owner, IInstanceData* instance)
    : TBaseTimeToolWindowForm(owner, instance) {
    // Assigned after the base constructor has run, so these replace whatever formats the base
    // starts with. A time text of 12:34 comes out as "- 12:34".
    TimeFormat = "nn:ss";
    TextFormat = "- %s";
    resize(width(), GetDefaultHeight());
}

// Reads the time from the instance's FakeNow and not from the system clock.
TDateTime THourCountdownToolWindowForm::GetTime() {
    return HourCountdownTime(Instance()->FakeNow());
}

// ---- event ----

TEventCountdownToolWindowForm::TEventCountdownToolWindowForm(QWidget* owner, IInstanceData* instance)
    : TBaseTimeToolWindowForm(owner, instance) {
    TimeFormat = "nn:ss";
    TextFormat = "- %s";
    resize(width(), GetDefaultHeight());
}

// Both formats go into the helper, which also decides the text when no event is pending;
// AfterUpdate recognises that case by comparing with NoEventText.
std::string TEventCountdownToolWindowForm::GetText() {
    return EventCountdownText(NextEngineEvent(*Instance()), Instance()->FakeNow(), TextFormat, TimeFormat);
}

TToolWindowCapabilities TEventCountdownToolWindowForm::GetCapabilities() const {
    return WithAutoHide(TBaseTimeToolWindowForm::GetCapabilities());
}

// The text itself carries the state: only an exact NoEventText counts as nothing to show, so
// GetText must not decorate that constant.
void TEventCountdownToolWindowForm::AfterUpdate(const std::string& text) {
    ShowWhen(text != NoEventText);
}

// ---- player ----

TPlayerCountdownToolWindowForm::TPlayerCountdownToolWindowForm(QWidget* owner, IInstanceData* instance)
    : TBaseTimeToolWindowForm(owner, instance) {
    // TextFormat keeps the base's value here, so this window has no "- " of its own in front of
    // the time.
    TimeFormat = "nn:ss";
    resize(width(), GetDefaultHeight());
}

// An empty time skips the formatting and yields an empty text. Formatting it anyway would leave
// the fixed characters of TextFormat, for example "- " from "- %s", and AfterUpdate would take
// that for something to show.
std::string TPlayerCountdownToolWindowForm::GetText() {
    const std::string time = PlayerCountdownTimeOf(*Instance(), CountdownType, CountdownOptions, TimeFormat);
    if (time.empty()) {
        return {};
    }
    const TFormatArg args[] = {TFormatArg(time)};
    return FormatArgs(TextFormat, args);
}

// The type in brackets tells several player countdowns apart when they show different times.
std::string TPlayerCountdownToolWindowForm::GetCaption() const {
    return Format("%s (%s)", FormClassDescription(), CountdownTypeCaption(CountdownType));
}

TToolWindowCapabilities TPlayerCountdownToolWindowForm::GetCapabilities() const {
    return WithAutoHide(TBaseTimeToolWindowForm::GetCapabilities());
}

void TPlayerCountdownToolWindowForm::AfterUpdate(const std::string& text) {
    ShowWhen(!text.empty());
}

QDialog* TPlayerCountdownToolWindowForm::CreateConfigForm(QWidget* owner) {
    return new TPlayerCountdownToolWindowConfigForm(owner, this, Instance());
}

// Without a configuration the type and options keep their current values.
void TPlayerCountdownToolWindowForm::LoadConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseTimeToolWindowForm::LoadConfig(iCategory, iSection);
    Ref<IConfiguration> config = Instance()->GetConfig();
    if (!config) {
        return;
    }
    // The current type serves as the default of the read, so a missing entry changes nothing.
    CountdownType = StrToCountdownType(
        config->ReadString(iCategory, iSection, "CountdownType", CountdownTypeToStr(CountdownType)),
        CountdownType);
    // Each option has an on/off entry of its own. Exclude is needed as well as Include, because
    // the set still holds the earlier or default options and a stored "off" has to remove them.
    for (auto option : {coNearestRamp, coEOFWarningAfterEffectiveEnd}) {
        if (config->ReadOnOff(iCategory, iSection, CountdownOptionToStr(option),
                              CountdownOptions.Contains(option))) {
            CountdownOptions.Include(option);
        } else {
            CountdownOptions.Exclude(option);
        }
    }
}

void TPlayerCountdownToolWindowForm::SaveConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseTimeToolWindowForm::SaveConfig(iCategory, iSection);
    Ref<IConfiguration> config = Instance()->GetConfig();
    if (!config) {
        return;
    }
    config->WriteString(iCategory, iSection, "CountdownType", CountdownTypeToStr(CountdownType));
    // The same two options are listed in LoadConfig, in the dialog's constructor and in its
    // ApplyToToolWindow; a new option has to be added to all four loops.
    for (auto option : {coNearestRamp, coEOFWarningAfterEffectiveEnd}) {
        config->WriteOnOff(iCategory, iSection, CountdownOptionToStr(option),
                           CountdownOptions.Contains(option));
    }
}

// ---- dialog ----

TPlayerCountdownToolWindowConfigForm::TPlayerCountdownToolWindowConfigForm(
    QWidget* owner, TPlayerCountdownToolWindowForm* window, IInstanceData* instance)
    : TBaseTimeToolWindowConfigForm(owner, window, instance, {"nn:ss", "nn:ss.zzz", "hh:nn:ss", "ss"}) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* typeGroup = new QGroupBox("Countdown Type");
    auto* typeLayout = new QVBoxLayout(typeGroup);
    cbCountdownType_ = new QComboBox;
    cbCountdownType_->setObjectName("cbCountdownType");
    // Rows are added in the order of the enum values from 0, so a row's index is the type itself.
    // Sorting the box or leaving out a type would break the conversions below and in
    // ApplyToToolWindow.
    for (int i = 0; i < CountdownTypeCount; ++i) {
        cbCountdownType_->addItem(
            QString::fromStdString(CountdownTypeCaption(static_cast<TCountdownType>(i))));
    }
    cbCountdownType_->setCurrentIndex(window->CountdownType);
    typeLayout->addWidget(cbCountdownType_);
    layout->addWidget(typeGroup);
    auto* optionGroup = new QGroupBox("Options");
    auto* optionLayout = new QVBoxLayout(optionGroup);
    clbCountdownOptions_ = new QListWidget;
    clbCountdownOptions_->setObjectName("clbCountdownOptions");
    // ApplyToToolWindow finds a row by the option's numeric value, so the rows must stand in the
    // order of those values. Passing the list to the item's constructor appends the item and makes
    // the list its owner.
    for (auto option : {coNearestRamp, coEOFWarningAfterEffectiveEnd}) {
        auto* item =
            new QListWidgetItem(QString::fromStdString(CountdownOptionCaption(option)), clbCountdownOptions_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(window->CountdownOptions.Contains(option) ? Qt::Checked : Qt::Unchecked);
    }
    optionLayout->addWidget(clbCountdownOptions_);
    layout->addWidget(optionGroup);
    layout->addStretch();
    // Inserting a page in front leaves the previously current page selected, so the new one is
    // selected explicitly.
    Tabs()->insertTab(0, page, "Countdown");
    Tabs()->setCurrentIndex(0);
}

// The cast relies on the constructor, which accepts only a player countdown window.
void TPlayerCountdownToolWindowConfigForm::ApplyToToolWindow() {
    TBaseTimeToolWindowConfigForm::ApplyToToolWindow();
    auto* window = static_cast<TPlayerCountdownToolWindowForm*>(ToolWindow());
    // currentIndex is -1 when nothing is selected; that becomes 0, the first type.
    window->CountdownType = static_cast<TCountdownType>(std::max(cbCountdownType_->currentIndex(), 0));
    // Starts from an empty set, so options whose boxes are not ticked drop out.
    TCountdownOptions options;
    for (auto option : {coNearestRamp, coEOFWarningAfterEffectiveEnd}) {
        if (clbCountdownOptions_->item(option)->checkState() == Qt::Checked) {
            options.Include(option);
        }
    }
    window->CountdownOptions = options;
}

} // namespace ondavera
