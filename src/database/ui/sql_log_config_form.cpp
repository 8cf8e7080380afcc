/*
 * Extends the base log dialog with a database connection, two SQL statements and a button listing
 * the supported protocols. The constructor copies the values from the object's
 * IDatabaseLogInterface into the edits, and Apply copies them back; in between, changes live only
 * in the widgets.
 */
#include "database/ui/sql_log_config_form.h"

#include "database/database_log_interface.h"
#include "database/sql/sql.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace ondavera {

namespace {

// The edit is created without a parent; adding it to a group box's form layout makes that box its
// owner.
QLineEdit* Edit(const char* name, const std::string& text) {
    auto* edit = new QLineEdit(Q(text));
    edit->setObjectName(name);
    return edit;
}

} // namespace

TDatabaseLogInterfaceConfigForm::TDatabaseLogInterfaceConfigForm(QWidget* owner, IInstanceData* instance,
                                                                 const Ref<IInterface>& object)
    : TBaseLogInterfaceConfigForm(owner, instance, object) {
    auto log = Query<IDatabaseLogInterface>(Obj());
    edURL_ = Edit("edURL", log ? log->GetURL() : "");
    edUser_ = Edit("edUser", log ? log->GetUser() : "");
    edPassword_ = Edit("edPassword", log ? log->GetPassword() : "");
    edPassword_->setEchoMode(QLineEdit::Password);
    edStartStatement_ = Edit("edStartStatement", log ? log->GetStartStatement() : "");
    edStopStatement_ = Edit("edStopStatement", log ? log->GetStopStatement() : "");

    QWidget* page = GeneralPage();
    // The cast is unchecked: the base's general page must keep a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(page->layout());
    // The page's stretch stays last.
    auto* database = new QGroupBox("Database");
    auto* databaseForm = new QFormLayout(database);
    databaseForm->addRow("URL:", edURL_);
    auto* hint = new QLabel("protocol://host/database");
    hint->setObjectName("lblURLHint");
    hint->setEnabled(false);
    databaseForm->addRow("", hint);
    databaseForm->addRow("User:", edUser_);
    databaseForm->addRow("Password:", edPassword_);
    // Inserting at count() - 1 puts the box just before the last item. With three items it goes in
    // at index 2 and the stretch moves to 3; the next insert counts again and uses 3.
    layout->insertWidget(layout->count() - 1, database);
    auto* statements = new QGroupBox("SQL Statements");
    auto* statementsForm = new QFormLayout(statements);
    statementsForm->addRow("On Start:", edStartStatement_);
    statementsForm->addRow("On Stop:", edStopStatement_);
    layout->insertWidget(layout->count() - 1, statements);
    auto* btnProtocols = new QPushButton("List of supported protocols...");
    btnProtocols->setObjectName("btnProtocols");
    auto* row = new QHBoxLayout;
    row->addWidget(btnProtocols);
    row->addStretch();
    layout->insertLayout(layout->count() - 1, row);
    resize(480, 380);

    connect(btnProtocols, &QPushButton::clicked, this, Guarded("Protocols", [this](bool) {
                QMessageBox::information(this, windowTitle(), ProtocolList());
            }));
}

// The interface decides, not the class: an object that answers the query gets 2, any other 0.
int TDatabaseLogInterfaceConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Query<IDatabaseLogInterface>(object) ? 2 : 0;
}

// Asks the driver manager at each click. Every protocol is preceded by its own "\r", so two
// protocols a and b give the heading, "\r\ra\rb".
QString TDatabaseLogInterfaceConfigForm::ProtocolList() {
    QString text = Tr("Supported protocols:") + "\r";
    for (const std::string& protocol : DriverManager().GetSupportedProtocols()) {
        text += "\r" + Q(protocol);
    }
    return text;
}

// The base stores its own settings first. All five values are then written, changed or not, so an
// emptied edit replaces the former value with empty text.
void TDatabaseLogInterfaceConfigForm::Apply() {
    TBaseLogInterfaceConfigForm::Apply();
    auto log = Query<IDatabaseLogInterface>(Obj());
    log->SetURL(edURL_->text().toStdString());
    log->SetUser(edUser_->text().toStdString());
    log->SetPassword(edPassword_->text().toStdString());
    log->SetStartStatement(edStartStatement_->text().toStdString());
    log->SetStopStatement(edStopStatement_->text().toStdString());
}

} // namespace ondavera
