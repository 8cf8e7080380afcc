#pragma once

#include "dialogs/toolwindows/text_tool_window.h"

#include <QPixmap>
#include <QTextEdit>

class QLabel;
class QLineEdit;

namespace ondavera {

// The memo of the comment viewer: takes playlists dragged inside the program.
class TCommentMemo : public QTextEdit {
public:
    explicit TCommentMemo(QWidget* parent = nullptr);
    std::function<void(const Ref<class IPlaylist>&)> OnDropList;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// Shows the comment of the first item dropped onto it; only its look is stored.
class TCommentViewerToolWindowForm : public TBaseToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("CommentViewer", "Comment Viewer")
    TCommentViewerToolWindowForm(QWidget* owner, IInstanceData* instance);

    TCommentMemo* Memo() const { return memComment_; }
    const TFont& MemoFont() const { return font_; }
    QColor MemoBackground() const { return background_; }
    int MemoAlignment() const { return alignment_; }
    void SetMemoLook(const TFont& font, const QColor& background, int alignment);
    // The memo shows the first item's comment; an empty list changes nothing.
    void ShowComment(const Ref<IPlaylist>& list);

    int GetDefaultHeight() const override { return 200; }
    QDialog* CreateConfigForm(QWidget* owner) override;
    void LoadConfig(const std::string& iCategory, const std::string& iSection) override;
    void SaveConfig(const std::string& iCategory, const std::string& iSection) override;

private:
    TCommentMemo* memComment_;
    TFont font_{"Arial", 14, 0, 0};
    QColor background_{Qt::white};
    int alignment_ = 0;
};

class TCommentViewerToolWindowConfigForm : public TBaseToolWindowConfigForm {
public:
    TCommentViewerToolWindowConfigForm(QWidget* owner, TCommentViewerToolWindowForm* window,
                                       IInstanceData* instance);
    void ApplyToToolWindow() override;
    TTextPanel* Preview() const { return group_->Preview(); }
    std::function<std::optional<QColor>(const QColor&)> ColorChooser;
    std::function<std::optional<QFont>(const QFont&)> FontChooser;

private:
    TTextLookGroup* group_;
};

// "ON AIR" or "OFF AIR" as the instance's state changes.
class TOnAirStatusToolWindowForm : public TBaseTextToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("OnAirStatus", "On Air Status")
    TOnAirStatusToolWindowForm(QWidget* owner, IInstanceData* instance);
    ~TOnAirStatusToolWindowForm() override;

    TTextPanel* OffAirPanel() const { return pnlOffAir_; }
    // Shows the panel of the instance's current state.
    void ShowState();

    void HandleMessage(const Ref<IBaseMessage>& iMessage) override;
    QDialog* CreateConfigForm(QWidget* owner) override;
    void LoadConfig(const std::string& iCategory, const std::string& iSection) override;
    void SaveConfig(const std::string& iCategory, const std::string& iSection) override;

private:
    TTextPanel* pnlOffAir_;
    Ref<IInterface> observed_;
};

// The status window made clickable: a click switches the instance on or off air.
class TOnAirSwitchToolWindowForm : public TOnAirStatusToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("OnAirSwitch", "On Air Switch")
    using TOnAirStatusToolWindowForm::TOnAirStatusToolWindowForm;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class TOnAirStatusToolWindowConfigForm : public TBaseTextToolWindowConfigForm {
public:
    TOnAirStatusToolWindowConfigForm(QWidget* owner, TOnAirStatusToolWindowForm* window,
                                     IInstanceData* instance);
    void ApplyToToolWindow() override;
    TTextPanel* OffAirPreview() const { return offGroup_->Preview(); }

private:
    TTextLookGroup* offGroup_;
    QLineEdit* edOnAirText_;
    QLineEdit* edOffAirText_;
};

// A fixed text that the remote command "TEXT <words>" replaces.
class TStaticTextToolWindowForm : public TBaseTextToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("StaticText", "Static Text")
    TStaticTextToolWindowForm(QWidget* owner, IInstanceData* instance);

    std::string GetCaption() const override;
    TToolWindowCapabilities GetCapabilities() const override;
    void ExecuteCommand(const std::string& iCommand) override;
    QDialog* CreateConfigForm(QWidget* owner) override;
    void LoadConfig(const std::string& iCategory, const std::string& iSection) override;
    void SaveConfig(const std::string& iCategory, const std::string& iSection) override;
};

class TStaticTextToolWindowConfigForm : public TBaseTextToolWindowConfigForm {
public:
    TStaticTextToolWindowConfigForm(QWidget* owner, TStaticTextToolWindowForm* window,
                                    IInstanceData* instance);
    void ApplyToToolWindow() override;

private:
    QLineEdit* edText_;
};

// Shows a picture, centred.
class TImageToolWindowForm : public TBaseToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("Image", "Image")
    TImageToolWindowForm(QWidget* owner, IInstanceData* instance);

    const std::string& GetFileName() const { return fileName_; }
    // Stores the name; a picture that cannot be read leaves the previous one.
    void SetFileName(const std::string& fileName);
    const QPixmap& Picture() const { return picture_; }

    std::string GetCaption() const override;
    int GetDefaultHeight() const override;
    QDialog* CreateConfigForm(QWidget* owner) override;
    void LoadConfig(const std::string& iCategory, const std::string& iSection) override;
    void SaveConfig(const std::string& iCategory, const std::string& iSection) override;

private:
    QLabel* imgImage_;
    QPixmap picture_;
    std::string fileName_;
};

class TImageToolWindowConfigForm : public TBaseToolWindowConfigForm {
public:
    TImageToolWindowConfigForm(QWidget* owner, TImageToolWindowForm* window, IInstanceData* instance);
    void ApplyToToolWindow() override;
    // Loads the file into the preview and remembers it (what "Load..." does with its choice).
    void LoadPicture(const std::string& fileName);
    // Answers in place of the file dialog when set (tests); empty means cancelled.
    std::function<std::string()> FileChooser;
    const std::string& ChosenFile() const { return fileName_; }

private:
    QLabel* preview_;
    std::string fileName_;
};

} // namespace ondavera
