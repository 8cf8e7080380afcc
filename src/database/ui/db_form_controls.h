/*
 * Builds the edits, buttons, notes and folder rows that the database dialogs share. The widgets
 * and the row come back without a parent, so the caller must place them in a layout or under a
 * parent that then owns them.
 */
#pragma once

#include "core/platform/translate.h"
#include "database/ui/db_config_forms.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

// The controls the database dialogs build alike, named as their handlers know them.
namespace ondavera::dbforms {

inline std::string S(const QString& text) {
    return text.toStdString();
}

inline QLineEdit* NewEdit(const char* name, bool password = false) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    if (password) {
        edit->setEchoMode(QLineEdit::Password);
    }
    return edit;
}

inline QPushButton* NewButton(const char* name, const char* caption) {
    auto* button = new QPushButton(Tr(caption));
    button->setObjectName(name);
    return button;
}

// Takes the text as it is, while NewButton sends its caption through Tr.
inline QLabel* NewNote(const char* text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// An edit with a "..." button beside it that picks a folder into it.
inline QHBoxLayout* FolderRow(QWidget* owner, QLineEdit* edit, const char* buttonName, const char* title) {
    auto* row = new QHBoxLayout;
    QPushButton* button = NewButton(buttonName, "...");
    button->setFixedWidth(28);
    row->addWidget(edit, 1);
    row->addWidget(button);
    // The owner is the connection's context, so the handler is dropped with it. The edit and the
    // title are captured as bare pointers and must live as long as the button can be clicked.
    QObject::connect(button, &QPushButton::clicked, owner, Guarded(buttonName, [owner, edit, title](bool) {
                         const std::string folder = PickFolder(owner, Translate(title), S(edit->text()));
                         if (!folder.empty()) {
                             edit->setText(Q(folder));
                         }
                     }));
    return row;
}

} // namespace ondavera::dbforms
