#pragma once

#include "core/instance/module.h"
#include "core/instance/module_registry.h"
#include "database/audimark_database.h"
#include "database/database_modules.h"
#include "database/ui/db_windows.h"
#include "support/service_instance.h"

#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace ondavera::test {

// Loads the database modules into the instance as the program orders them, then registers
// their windows. Finalize them with FinalizeModules before the instance goes.
inline Ref<TModuleList> LoadDatabaseModules(TServiceInstance& instance, bool withAudimark) {
    auto modules = MakeRef<TModuleList>();
    instance.SetModules(Ref<IModuleList>(modules));
    TModuleRegistry registry;
    RegisterDatabaseModules(registry);
    if (withAudimark) {
        RegisterAudimarkModule(registry);
    }
    for (const auto& [id, create] : registry.Modules()) {
        Ref<IModule> module = create(&instance);
        module->Initialize();
        modules->Add(module);
    }
    RegisterDatabaseWindows(instance, instance.Factory());
    return modules;
}

inline void FinalizeModules(TServiceInstance& instance, const Ref<TModuleList>& modules) {
    for (int i = 0; i < modules->GetCount(); ++i) {
        modules->GetItem(i)->Finalize();
    }
    instance.SetModules(nullptr);
}

// The widest date of a year in the field's format, set in the field, is shown whole.
inline void ExpectWidestDateShowsWhole(QDateEdit* field) {
    const QLocale locale = field->locale();
    const QString format = field->displayFormat();
    const QFontMetrics metrics(field->font());
    // A year from the date it holds, which the field accepts.
    const QDate from = field->date();
    QDate widest = from;
    for (QDate day = from; day < from.addYears(1); day = day.addDays(1)) {
        if (metrics.horizontalAdvance(locale.toString(day, format)) >
            metrics.horizontalAdvance(locale.toString(widest, format))) {
            widest = day;
        }
    }
    field->setDate(widest);
    QApplication::processEvents();
    auto* line = field->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    const QString shown = line->text();
    EXPECT_EQ(shown, locale.toString(widest, format));
    // The line edit keeps two pixels either side of its text.
    EXPECT_LE(metrics.horizontalAdvance(shown) + 4, line->contentsRect().width())
        << field->objectName().toStdString() << ": " << shown.toStdString() << " in "
        << line->contentsRect().width() << " pixels";
}

} // namespace ondavera::test
