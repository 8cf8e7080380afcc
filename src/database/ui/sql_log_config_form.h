#pragma once

#include "scripting/ui/log_forms.h"

class QLineEdit;

namespace ondavera {

// The connection and the two statements of the SQL log interface. Nothing is checked and no
// connection is tried here: errors show when an item is logged.
class TDatabaseLogInterfaceConfigForm final : public TBaseLogInterfaceConfigForm {
public:
    TDatabaseLogInterfaceConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

    // "Supported protocols:" and one protocol per line, drivers in their order.
    static QString ProtocolList();

private:
    QLineEdit* edURL_;
    QLineEdit* edUser_;
    QLineEdit* edPassword_;
    QLineEdit* edStartStatement_;
    QLineEdit* edStopStatement_;
};

} // namespace ondavera
