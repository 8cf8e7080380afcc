/*
 * Declares countdown windows that plug into a common time window base by overriding either the
 * time or the whole text it shows, and a dialog for the player variant. The dialog reads the
 * public fields of its window when it is built and writes them back when applied.
 */
#pragma once

#include "dialogs/toolwindows/text_tool_window.h"
#include "dialogs/toolwindows/toolwindow_rules.h"

class QComboBox;
class QListWidget;

namespace ondavera {

// Counts down to the top of the hour.
class THourCountdownToolWindowForm : public TBaseTimeToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("HourCountdown", "Countdown to top of the hour")
    THourCountdownToolWindowForm(QWidget* owner, IInstanceData* instance);
    // Gives only the time; the text around it comes from the formats set in the constructor.
    TDateTime GetTime() override;
};

// Counts down to the earliest pending event of the playlists; "----" without one.
class TEventCountdownToolWindowForm : public TBaseTimeToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("EventCountdown", "Countdown to next event")
    TEventCountdownToolWindowForm(QWidget* owner, IInstanceData* instance);
    // Replaces the whole text, because the case without an event has no time to format.
    std::string GetText() override;
    TToolWindowCapabilities GetCapabilities() const override;

protected:
    // Runs ShowWhen with the result of comparing the text with NoEventText.
    void AfterUpdate(const std::string& text) override;
};

// Remaining, elapsed, duration, ramp, end-of-file warning or outro time of the player on air.
class TPlayerCountdownToolWindowForm : public TBaseTimeToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("PlayerCountdown", "Player countdown")
    TPlayerCountdownToolWindowForm(QWidget* owner, IInstanceData* instance);

    // Read afresh by GetText and GetCaption, so an assignment shows in their next result without
    // any further call.
    TCountdownType CountdownType = ctRemain;
    TCountdownOptions CountdownOptions = DefaultCountdownOptions;

    std::string GetText() override;
    std::string GetCaption() const override;
    TToolWindowCapabilities GetCapabilities() const override;
    QDialog* CreateConfigForm(QWidget* owner) override;
    void LoadConfig(const std::string& iCategory, const std::string& iSection) override;
    void SaveConfig(const std::string& iCategory, const std::string& iSection) override;

protected:
    void AfterUpdate(const std::string& text) override;
};

// Adds a "Countdown" page in front of the base dialog's pages.
class TPlayerCountdownToolWindowConfigForm : public TBaseTimeToolWindowConfigForm {
public:
    TPlayerCountdownToolWindowConfigForm(QWidget* owner, TPlayerCountdownToolWindowForm* window,
                                         IInstanceData* instance);
    void ApplyToToolWindow() override;
    QComboBox* TypeBox() const { return cbCountdownType_; }
    QListWidget* OptionList() const { return clbCountdownOptions_; }

private:
    // The row index equals the TCountdownType value.
    QComboBox* cbCountdownType_;
    // The row number equals the option's numeric value.
    QListWidget* clbCountdownOptions_;
};

} // namespace ondavera
