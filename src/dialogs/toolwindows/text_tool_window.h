#pragma once

#include "core/services/font.h"
#include "core/text/datetime.h"
#include "gui/framework/clock_timer.h"
#include "gui/framework/tool_window.h"
#include "gui/framework/tool_window_config.h"

#include <QFont>
#include <QGroupBox>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace ondavera {

class IConfiguration;

// A panel showing one text in a stored font, background colour and alignment (0 left,
// 1 right, 2 center, as stored).
class TTextPanel : public QWidget {
public:
    explicit TTextPanel(QWidget* parent = nullptr);

    const TFont& TextFont() const { return font_; }
    void SetTextFont(const TFont& font);
    QColor Background() const { return background_; }
    void SetBackground(const QColor& color);
    int Alignment() const { return alignment_; }
    void SetAlignment(int alignment);
    std::string Text() const;
    void SetText(const std::string& text);
    QLabel* Label() const { return label_; }
    // The look under prefix + FontName ... Alignment; absent keys keep the current look.
    void LoadLook(IConfiguration& config, const std::string& category, const std::string& section,
                  const std::string& prefix);
    void SaveLook(IConfiguration& config, const std::string& category, const std::string& section,
                  const std::string& prefix) const;
    void CopyLook(const TTextPanel& from);

private:
    QLabel* label_;
    TFont font_{"Arial", 24, 0, 0};
    QColor background_;
    int alignment_ = 2;
};

// The Qt font of a stored font and back (the colour is kept apart).
TFont FromQtFont(const QFont& font, TColor color);

// The font dialog preset with `font`; nothing when cancelled.
std::optional<QFont> AskFont(QWidget* parent, const QFont& font);

// Choosers the dialogs ask; tests answer them without a dialog.
struct TLookChoosers {
    std::function<std::optional<QColor>(const QColor&)> ChooseColor;
    std::function<std::optional<QFont>(const QFont&)> ChooseFont;
};

// "Text Properties": a preview of the look, the alignment buttons and "Change Font...",
// "Change Background Color...". The names are suffixed for a second group in one dialog.
class TTextLookGroup : public QGroupBox {
public:
    TTextLookGroup(const QString& title, const TTextPanel& look, const std::string& sample,
                   TLookChoosers choosers, const QString& nameSuffix = {}, QWidget* parent = nullptr);
    TTextPanel* Preview() const { return preview_; }

private:
    TTextPanel* preview_;
    TLookChoosers choosers_;
};

// A tool window whose main panel shows text in a configurable look. KeyPrefix goes before
// the look's keys so that one window can keep several looks.
class TBaseTextToolWindowForm : public TBaseToolWindowForm {
public:
    TBaseTextToolWindowForm(QWidget* owner, IInstanceData* instance);

    TTextPanel* TextPanel() const { return textPanel_; }
    std::string KeyPrefix;

    int GetDefaultHeight() const override;
    QDialog* CreateConfigForm(QWidget* owner) override;
    void LoadConfig(const std::string& iCategory, const std::string& iSection) override;
    void SaveConfig(const std::string& iCategory, const std::string& iSection) override;

private:
    TTextPanel* textPanel_;
};

// A text window that shows GetText ten times a second; a text that cannot be formatted shows
// the error until the format is mended.
class TBaseTimeToolWindowForm : public TBaseTextToolWindowForm {
public:
    TBaseTimeToolWindowForm(QWidget* owner, IInstanceData* instance);
    ~TBaseTimeToolWindowForm() override;

    std::string TimeFormat;
    std::string TextFormat = "%s";

    // TextFormat filled with GetTime formatted by TimeFormat.
    virtual std::string GetText();
    virtual TDateTime GetTime() { return TDateTime(0.0); }
    // The timer's step: the text (or the error), then the visibility.
    void UpdateText();

    QDialog* CreateConfigForm(QWidget* owner) override;
    void LoadConfig(const std::string& iCategory, const std::string& iSection) override;
    void SaveConfig(const std::string& iCategory, const std::string& iSection) override;

protected:
    // Called after each step; windows that hide without content override it.
    virtual void AfterUpdate(const std::string&) {}
    // Visible when placed, and when there is something to show or AutoHide is off.
    void ShowWhen(bool hasContent);

private:
    TClockTimer timUpdate_;
};

// The text dialog: tab "Appearance" with "Text Properties".
class TBaseTextToolWindowConfigForm : public TBaseToolWindowConfigForm {
public:
    TBaseTextToolWindowConfigForm(QWidget* owner, TBaseTextToolWindowForm* window, IInstanceData* instance,
                                  const QString& groupTitle = "Text Properties");
    void ApplyToToolWindow() override;

    TTextPanel* Preview() const { return lookGroup_->Preview(); }
    TTextLookGroup* LookGroup() const { return lookGroup_; }
    QWidget* AppearancePage() const { return appearance_; }
    // Answer in place of the colour and font dialogs when set (tests).
    std::function<std::optional<QColor>(const QColor&)> ColorChooser;
    std::function<std::optional<QFont>(const QFont&)> FontChooser;
    // The choosers as the look groups of this dialog use them.
    TLookChoosers Choosers();

private:
    QWidget* appearance_;
    TTextLookGroup* lookGroup_;
};

// The time dialog: time and text formats below the text properties, with a live preview
// that formats exactly as the window does.
class TBaseTimeToolWindowConfigForm : public TBaseTextToolWindowConfigForm {
public:
    TBaseTimeToolWindowConfigForm(QWidget* owner, TBaseTimeToolWindowForm* window, IInstanceData* instance,
                                  const QStringList& timeFormats = DefaultTimeFormats());
    ~TBaseTimeToolWindowConfigForm() override;
    void ApplyToToolWindow() override;
    // The preview's step.
    void RefreshPreview();
    static QStringList DefaultTimeFormats();

    QComboBox* TimeFormatBox() const { return cbTimeFormat_; }
    QLineEdit* TextFormatEdit() const { return edTextFormat_; }

private:
    TBaseTimeToolWindowForm* window_;
    QComboBox* cbTimeFormat_;
    QLineEdit* edTextFormat_;
    TClockTimer timUpdate_;
};

} // namespace ondavera
