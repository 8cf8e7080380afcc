#pragma once

#include "core/instance/database.h"
#include "database/instance_work.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace ondavera::test {

// A database's connect thread holds it during a pass, and a pass that waited for the lock may
// end after the test let go: the database would then go on that thread, after the instance.
// Databases made through New are waited for until they are gone, before the instance goes.
class TDatabaseLifetimes {
public:
    template <class T, class... A> Ref<T> New(A&&... args) {
        Ref<T> database = MakeRef<T>(std::forward<A>(args)...);
        made_.emplace_back(Ref<IDatabase>(database));
        instances_.push_back(database->Instance());
        return database;
    }
    ~TDatabaseLifetimes() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (const WeakRef<IDatabase>& weak : made_) {
            while (Ref<IDatabase> alive = weak.Lock()) {
                alive = nullptr;
                if (std::chrono::steady_clock::now() > deadline) {
                    ADD_FAILURE() << "a database is still held after a minute";
                    return;
                }
                std::this_thread::yield();
            }
        }
        // The last reference may have dropped on a connect thread still ending the database.
        for (IInstanceData* instance : instances_) {
            WaitForInstanceWork(instance);
        }
    }

private:
    std::vector<WeakRef<IDatabase>> made_;
    std::vector<IInstanceData*> instances_;
};

} // namespace ondavera::test
