#pragma once

#include "gui/layout/layout_main_form.h"

#include <QWidget>

#include <functional>

class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

namespace ondavera {

class IInstanceData;

// Two arrow buttons stepping a position inside a range; the edit beside it shows the position.
class TUpDown : public QWidget {
public:
    TUpDown(QWidget* parent, QLineEdit* iAssociate);

    void SetRange(int iMin, int iMax);
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    // Kept inside the range; the edit shows the new position.
    void SetPosition(int iPosition);
    // One step up or down, then OnClick.
    void Click(bool iUp);

    std::function<void()> OnClick;
    QToolButton* btnUp = nullptr;
    QToolButton* btnDown = nullptr;

private:
    QLineEdit* associate_;
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
};

// The small window of the mode "designer": lists the placed objects, moves and sizes the chosen
// one by number and saves every object's place back into "layout". It works on the main
// window's list itself, not on a copy.
class TLayoutDesignerForm : public QWidget {
public:
    TLayoutDesignerForm(QWidget* AOwner, TLayoutObjects* iObjects, IInstanceData* iInstance);

    // Every listed object's current left, top, width and height into its section.
    void Save();
    // Every listed object back to what its section holds (its current value where a key is
    // missing).
    void Reset();

    QListWidget* lbObjects = nullptr;
    QGroupBox* gbPosition = nullptr;
    QLineEdit* edLeft = nullptr;
    QLineEdit* edTop = nullptr;
    QLineEdit* edWidth = nullptr;
    QLineEdit* edHeight = nullptr;
    TUpDown* udLeft = nullptr;
    TUpDown* udTop = nullptr;
    TUpDown* udWidth = nullptr;
    TUpDown* udHeight = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnReset = nullptr;

private:
    QWidget* Selected() const;
    void ShowSelected();
    // The up-down's position into the chosen object's left, top, width or height.
    void ApplyUpDown(TUpDown* iUpDown);
    void EditEntered(QLineEdit* iEdit, TUpDown* iUpDown);
    void ApplyPendingEdits();

    TLayoutObjects* objects_;
    IInstanceData* instance_;
};

} // namespace ondavera
