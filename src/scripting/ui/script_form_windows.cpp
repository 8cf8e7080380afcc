/*
 * Gives scripts Delphi-style forms and controls built from Qt widgets, on whichever thread the
 * script runs. The first object a script makes attaches a run to that script, and the run holds
 * the objects until they are freed or the script ends. A script's call reaches the object's part,
 * which answers from its own fields or hands the work to the window thread and waits. In the other
 * direction a widget's signal queues an event routine, which enters the script at once or is tried
 * again while the script is busy. The state shared by the run, its parts and the signal handlers
 * counts the routines under way and keeps the first failure. Ending a run bars new events and
 * waits for those under way before widgets and objects are let go.
 */
#include "scripting/ui/script_form_windows.h"

#include "core/instance/instance_data.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/object/ui_executor.h"
#include "core/text/format.h"
#include "gui/framework/qt_text.h"
#include "scripting/pascal/stdlib.h"
#include "scripting/script/host_binding.h"
#include "scripting/script/script_forms.h"
#include "scripting/script/window_thread_scripts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

namespace ondavera {

namespace {

using pascal::ClassObject;
using pascal::Method;
using pascal::Value;
using scripting::ArgBool;
using scripting::ArgInt;
using scripting::ArgString;

// The modal result of a form closed without one of its own, equal to Delphi's mrCancel.
constexpr int kMrCancel = 2;

// Settled once from the script's class name; it decides which widget Create makes and how shared
// members such as Visible behave.
enum class TKind {
    Form, Label, Button, Edit, Memo, CheckBox, RadioButton, ListBox, ComboBox, GroupBox, ScrollBar
};

// The table keys are in lower case, so the type's name goes through NameKey before it is compared.
// A class outside the table is refused before a part or widget exists.
TKind KindOf(const pascal::Type* type) {
    const std::string name = pascal::NameKey(type->name);
    static const std::pair<const char*, TKind> kinds[] = {
        {"tform", TKind::Form}, {"tlabel", TKind::Label}, {"tbutton", TKind::Button},
        {"tedit", TKind::Edit}, {"tmemo", TKind::Memo}, {"tcheckbox", TKind::CheckBox},
        {"tradiobutton", TKind::RadioButton}, {"tlistbox", TKind::ListBox}, {"tcombobox", TKind::ComboBox},
        {"tgroupbox", TKind::GroupBox}, {"tscrollbar", TKind::ScrollBar},
    };
    for (const auto& [key, kind] : kinds) {
        if (name == key) {
            return kind;
        }
    }
    throw EOndavera("Objects of class " + type->name + " cannot be created by scripts");
}

// The cast gives null without an application object and also for a plain QCoreApplication, so a
// program without windows counts as having no window thread.
QApplication* WindowApplication() { return qobject_cast<QApplication*>(QCoreApplication::instance()); }

bool OnTheWindowThread() {
    QApplication* app = WindowApplication();
    return app && QThread::currentThread() == app->thread();
}

// Runs `call` on the window thread and returns once it has run, passing on what it threw. A
// script on another thread lets its events in meanwhile (the window thread may be waiting to run
// one), and stops waiting at its abort while the call has not started; a call that owns what it
// touches (`detached`) is left to run later, as the window thread may be waiting for the script.
void OnWindow(const std::function<void()>& call, bool detached = false) {
    IUiExecutor* executor = GetUiExecutor();
    if (!WindowApplication() || !executor) {
        throw EOndavera(kNoWindowThread);
    }
    // Posting from the window thread and then waiting would deadlock, since this very thread would
    // have to run the posted call. An exception here goes straight to the caller.
    if (OnTheWindowThread()) {
        call();
        return;
    }
    // What the waiting thread and the posted call share. It is held by shared pointers because
    // either side may be finished with it first.
    struct TCall {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false, done = false, cancelled = false;
        std::exception_ptr error;
    };
    // Done once the posted call is gone, whether it ran or the executor dropped it.
    struct TDone {
        explicit TDone(std::shared_ptr<TCall> c) : call(std::move(c)) {}
        // Runs when the last copy of the posted function is destroyed. A call that the executor
        // drops without running therefore still wakes the waiter, with `started` left false.
        ~TDone() {
            std::lock_guard lock(call->mutex);
            call->done = true;
            call->changed.notify_all();
        }
        std::shared_ptr<TCall> call;
    };
    auto state = std::make_shared<TCall>();
    // Open before the post: an event the call raises enters the script at once, before the
    // call returns, instead of finding it still held.
    std::optional<TScriptWrapper::TWaitScope> waiting(std::in_place);
    // `call` is copied into the posted function, but what it refers to may live on the waiter's
    // stack. That is why a waiter that gives up marks the call cancelled unless it is detached.
    executor->Post([state, done = std::make_shared<TDone>(state), call] {
        {
            std::lock_guard lock(state->mutex);
            // The waiter has gone, and the variables the call refers to may have gone with it, so
            // it must not run any more.
            if (state->cancelled) {
                return;
            }
            // Set under the same lock as the check above: from here a waiter whose call is not
            // detached has to stay until the call is done.
            state->started = true;
        }
        try {
            call();
        } catch (...) {
            // Written without the lock. The waiter reads it only after seeing `done`, which is set
            // later under the mutex, so it sees the finished value.
            state->error = std::current_exception();
        }
    });
    // May be null, in which case the wait ends only when the call is done.
    const std::atomic<bool>* abort = CurrentScriptAbortFlag();
    bool started = false;
    bool left = false; // stopped waiting at the abort
    {
        std::unique_lock lock(state->mutex);
        while (!state->done) {
            // An abort does not notify `changed`, so the wait wakes every 50 ms to look at the
            // flag.
            state->changed.wait_for(lock, std::chrono::milliseconds(50));
            // A started call may be using the waiter's local variables, so an abort cannot end
            // that wait. A detached call owns what it uses and may be left at any moment.
            if (!state->done && abort && abort->load() && (detached || !state->started)) {
                state->cancelled = !detached;
                left = true;
                break;
            }
        }
        started = state->started;
    }
    // Closed after the lock is released and before returning or throwing, so the script's code
    // does not go on while events are still let in.
    waiting.reset();
    if (left) {
        if (detached) {
            return;
        }
        throw EOndavera("Script aborted");
    }
    // Done but never started means the executor dropped the call, which is reported like a missing
    // window thread.
    if (!started) {
        throw EOndavera(kNoWindowThread);
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
}

// One script's forms: ended when its run ends.
struct TFormsState {
    // Not owned. Drain uses it only while `active` counts the event, and EndRun waits for that
    // count to reach 0 before the run goes.
    TScriptWrapper* script = nullptr;
    std::shared_ptr<TScriptShutdown> shutdown;
    // Guards `ended`, `active` and `failure`. The members marked as the window thread's are used
    // there without it.
    std::mutex mutex;
    std::condition_variable idle;
    bool ended = false;
    int active = 0; // event routines running
    // Set only after `failure` is stored, so whoever sees true finds an error to throw. Being
    // atomic, it can be polled without the mutex.
    std::atomic<bool> failed{false};
    std::optional<pascal::RunError> failure; // the first event routine that failed
    std::vector<QEventLoop*> loops;          // window thread: the modal loops running
    // Window thread: events waiting for a script busy on its own thread, in order.
    std::deque<std::pair<std::shared_ptr<class TControlPart>, const pascal::Symbol*>> pending;
    // True while a retry timer is set, so that several waiting events share a single timer.
    bool retrying = false;

    // The window thread, after an event routine failed: the script ends with its error.
    void Fail(const pascal::RunError& error) {
        {
            std::lock_guard lock(mutex);
            // A later failure does not replace the first, which is the one the script ends with.
            if (!failure) {
                failure = error;
                failure->fatal = true;
            }
        }
        failed = true;
        // Quits every modal loop, nested ones included, so that each ShowModal returns and the
        // script thread gets to ThrowFailure.
        for (QEventLoop* loop : loops) {
            loop->quit();
        }
    }
    // The script's side: an event routine's failure ends the script where it failed.
    void ThrowFailure() {
        // Called after work on the window thread, the time in which an event routine may have
        // failed. The error is copied out under the lock as it is thrown.
        if (failed) {
            std::lock_guard lock(mutex);
            throw *failure;
        }
    }
};

// Makes a script value for an object that already has holders. Adopt takes over a reference
// without adding one, so one is added first; otherwise dropping the value would use up another
// holder's reference. Null gives a nil object.
Value SelfValue(ClassObject* object) {
    if (!object) {
        return Value::NilOf(Value::Object);
    }
    ++object->refs;
    return Value::Adopt(Value::Object, object);
}

class TFormsRun;

// A control or form: its widget on the window thread and what the script set that the widget
// does not keep. Script-side fields are touched only by the thread inside the script.
class TControlPart final : public pascal::HostClassPart, public std::enable_shared_from_this<TControlPart> {
public:
    // The part has no widget yet: Make calls Create on the window thread before the script gets
    // the object.
    TControlPart(TFormsRun& run, TKind kind) : kind_(kind), run_(&run) {}

    Value Invoke(ClassObject& self, const Method& method, std::span<Value> args) override;
    Value Get(ClassObject& self, const std::string& key) override;
    void Set(ClassObject& self, const std::string& key, const Value& value) override;

    void Create(const std::shared_ptr<TFormsState>& state); // window thread
    std::vector<std::string> Lines();                       // window thread
    void SetLines(const std::vector<std::string>& lines);   // window thread

    TKind kind_;
    // Turns null by itself when Qt deletes the widget, for instance together with its parent
    // widget. Window checks it before each call.
    QPointer<QWidget> widget_;
    // Not counted as a reference: the run's object list holds one. Release clears it, so an event
    // that comes late passes nil and not a dead object.
    ClassObject* self_ = nullptr;
    // Given at creation and unchanged afterwards, as in Delphi's Create(AOwner). Freeing the owner
    // frees this part too, even if it sits on another parent.
    std::shared_ptr<TControlPart> owner_;
    // The control this one is shown in, set through the Parent property. Like the owner, it takes
    // this part with it when freed.
    std::shared_ptr<TControlPart> parent_;
    // Set before the widget is removed; from then on methods and properties raise an error, except
    // Free, which does nothing.
    bool freed_ = false;

    // Calls on the widget, on the window thread; an event routine's failure ends the script.
    void Window(const std::function<void()>& call);

private:
    friend class TFormsRun;
    QWidget& W();
    void Free();
    int ShowModal();
    [[noreturn]] void Unknown(const std::string& key);

    TFormsRun* run_;
    std::shared_ptr<TFormsState> state_;
    // Atomic because the script's thread assigns the routine while the window thread reads it on a
    // signal.
    std::atomic<const pascal::Symbol*> onClick_{nullptr};
    std::atomic<const pascal::Symbol*> onChange_{nullptr};
    std::atomic<int> modalResult_{0};
    // True only while ShowModal's loop runs. It decides whether Close or a new ModalResult ends
    // that loop.
    bool inModal_ = false; // window thread
    // What the script asked for, which may differ from the widget: a control without a parent
    // stays hidden but keeps the wish until it gets one.
    bool visible_ = true;
    std::string name_;
    std::int64_t tag_ = 0;
    // Made once by Make, so Lines or Items gives the same list object each time it is read.
    Value lines_; // the TStrings of a memo, list box or combo box
};

// The string list a memo's Lines or a list's Items gives: the engine's own list, filled from
// the widget before each use and written back when the use changed it.
class TLinesPart final : public pascal::HostClassPart {
public:
    explicit TLinesPart(std::weak_ptr<TControlPart> control) : control_(std::move(control)) {}

    Value Invoke(ClassObject& self, const Method& method, std::span<Value> args) override {
        if (pascal::NameKey(method.name) == "free") {
            return Value(); // the control's: it goes with the control
        }
        return Through(self, [&] { return HostClassPart::Invoke(self, method, args); });
    }
    Value Get(ClassObject& self, const std::string& key) override {
        return Through(self, [&] { return HostClassPart::Get(self, key); });
    }
    void Set(ClassObject& self, const std::string& key, const Value& value) override {
        Through(self, [&] {
            HostClassPart::Set(self, key, value);
            return Value();
        });
    }
    Value GetItem(ClassObject& self, const std::string& key, const Value& index) override {
        return Through(self, [&] { return HostClassPart::GetItem(self, key, index); });
    }
    void SetItem(ClassObject& self, const std::string& key, const Value& index, const Value& value) override {
        Through(self, [&] {
            HostClassPart::SetItem(self, key, index, value);
            return Value();
        });
    }

private:
    Value Through(ClassObject& self, const std::function<Value()>& use);
    // Weak because the control itself holds this list through `lines_`; a shared pointer would tie
    // the two in a cycle and neither would be destroyed.
    std::weak_ptr<TControlPart> control_;
};

// Every form and control the script made, kept until the script frees it or the run ends.
class TFormsRun final : public IScriptRunResources {
public:
    explicit TFormsRun(TScriptWrapper& script) : state_(std::make_shared<TFormsState>()) {
        state_->script = &script;
        state_->shutdown = ScriptShutdownOf(script.Instance());
    }
    // Does nothing more if EndRun was already called, since that call emptied `state_`.
    ~TFormsRun() override { EndRun(); }

    // Builds an object in order: the part, its widget on the window thread, its string list if it
    // has one, and last the script object around it. If creating the widget throws, nothing has
    // been entered in the run's lists yet.
    Value Make(TScriptWrapper& script, const pascal::Type* type, std::span<Value> args) {
        if (pascal::NameKey(type->name) == "tapplication") {
            return MakeApplication(type);
        }
        auto part = std::make_shared<TControlPart>(*this, KindOf(type));
        // The owner is the optional first constructor argument. Nil, or an object that is not a
        // control, leaves the part without one.
        if (!args.empty() && args[0].kind() == Value::Object && args[0].heap()) {
            auto* owner = static_cast<ClassObject*>(args[0].heap());
            part->owner_ = std::dynamic_pointer_cast<TControlPart>(owner->host);
        }
        OnWindow([&] { part->Create(state_); });
        if (part->kind_ == TKind::Memo || part->kind_ == TKind::ListBox || part->kind_ == TKind::ComboBox) {
            const pascal::Symbol* list = script.Engine().compiler().FindHostSymbol("TStringList");
            const pascal::Symbol* strings = script.Engine().compiler().FindHostSymbol("TStrings");
            // Created as a TStringList to get the engine's storage for lines, then shown to the
            // script as TStrings. The replaced host sends each use through TLinesPart, which keeps
            // the storage in step with the widget.
            ClassObject* lines = pascal::NewClassObject(list->type, {});
            lines->type = strings->type;
            lines->host = std::make_shared<TLinesPart>(part);
            part->lines_ = Value::Adopt(Value::Object, lines);
        }
        auto* object = new ClassObject;
        object->type = type;
        object->host = part;
        part->self_ = object;
        Value value = Value::Adopt(Value::Object, object);
        // The two lists part ways after a Free: the object leaves `objects_`, while the part stays
        // in `parts_` with `freed_` set until the run ends.
        objects_.push_back(value);
        parts_.push_back(part);
        return value;
    }

    // Lets go of a freed part's object and those of the parts it owned or held.
    void Forget(const std::shared_ptr<TControlPart>& freed, std::vector<QPointer<QWidget>>& widgets) {
        for (const std::shared_ptr<TControlPart>& part : parts_) {
            // A freed form takes a group box on it and the radio buttons in that box, as each is
            // reached through its owner or parent. Parts freed earlier are passed over, so no
            // widget is collected twice.
            if (Below(*part, *freed) && !part->freed_) {
                part->freed_ = true;
                widgets.push_back(part->widget_);
            }
        }
        Release([](const TControlPart& part) { return part.freed_; });
    }

    // Ends the run once and returns the error text of a failed event routine, or an empty string.
    // A further call finds `state_` empty and returns at once.
    std::string EndRun() override {
        if (!state_) {
            return {};
        }
        const std::shared_ptr<TFormsState> state = std::move(state_);
        {
            // Events already under way finish first; no other starts.
            TScriptWrapper::TWaitScope waiting;
            std::unique_lock lock(state->mutex);
            // Drain tests `ended` and raises `active` under this same mutex, so an event is either
            // counted and waited for here or does not start.
            state->ended = true;
            state->idle.wait(lock, [&] { return state->active == 0; });
        }
        std::vector<QPointer<QWidget>> widgets;
        // The widgets are collected as guarded pointers, since deleting one may delete others
        // lying inside it.
        for (const std::shared_ptr<TControlPart>& part : parts_) {
            part->freed_ = true;
            widgets.push_back(part->widget_);
        }
        if (!widgets.empty()) {
            try {
                // Posted as detached with its own copy of the list, so an aborted script need not
                // wait for it and the deletion can still run later.
                OnWindow(
                    [widgets] {
                        for (const QPointer<QWidget>& widget : widgets) {
                            // Deleting a parent deletes its children and nulls their pointers;
                            // deleting null when their turn comes does nothing.
                            delete widget.data();
                        }
                    },
                    true);
            } catch (const std::exception&) {
                // no window thread any more, or the script was aborted: the widgets go with the windows
            }
        }
        Release([](const TControlPart&) { return true; });
        parts_.clear();
        application_ = Value();
        if (!state->failed) {
            return {};
        }
        std::lock_guard lock(state->mutex);
        // A failure at row 12, column 5 with the text "Range error" gives "Runtime error: (12,5)
        // Range error". Errors that carried no script position show (0,0).
        return FormatTr("Runtime error: (%d,%d) %s", state->failure->pos.row, state->failure->pos.col,
                        state->failure->text);
    }

    std::shared_ptr<TFormsState> State() const { return state_; }

private:
    Value MakeApplication(const pascal::Type* type);
    // One per run, made when the script first asks for it.
    Value application_;

    // The part itself, or one its owner or its parent is or holds.
    static bool Below(const TControlPart& part, const TControlPart& freed) {
        return &part == &freed || (part.owner_ && Below(*part.owner_, freed)) ||
               (part.parent_ && Below(*part.parent_, freed));
    }

    // Takes the objects whose parts match out of `objects_`. Their references are dropped when
    // `gone` is destroyed, after the loop, so no object's destruction can disturb the list while
    // it is walked.
    template <class F> void Release(F&& which) {
        std::vector<Value> gone;
        for (auto it = objects_.begin(); it != objects_.end();) {
            auto* object = static_cast<ClassObject*>(it->heap());
            auto* part = static_cast<TControlPart*>(object->host.get());
            if (which(*part)) {
                // The string list goes with its control, though the script may still hold a
                // reference to it; using it then fails in TLinesPart::Through.
                gone.push_back(std::move(part->lines_));
                part->self_ = nullptr;
                gone.push_back(std::move(*it));
                it = objects_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::shared_ptr<TFormsState> state_;
    std::vector<Value> objects_;
    std::vector<std::shared_ptr<TControlPart>> parts_;
};

void Drain(const std::shared_ptr<TFormsState>& state);

// The window thread: runs the control's event routine in its script, at once unless the script
// is busy on its own thread; then the window goes on and the event runs when the script waits.
void Fire(const std::shared_ptr<TControlPart>& part, const std::shared_ptr<TFormsState>& state,
          const pascal::Symbol* proc) {
    if (proc) {
        // Goes through the queue even when the script is free, so that an event that had to wait
        // earlier runs before this one.
        state->pending.emplace_back(part, proc);
        Drain(state);
    }
}

void Drain(const std::shared_ptr<TFormsState>& state) {
    // The window thread's loop over waiting events. It stops when the queue is empty, when the run
    // has ended or failed, or when the script turns out to be busy.
    while (!state->pending.empty()) {
        auto [part, proc] = std::move(state->pending.front());
        // Removed before the routine runs, because the routine may change a widget and so come
        // back here through Fire; the inner call then takes the next event and not this one again.
        state->pending.pop_front();
        {
            std::lock_guard lock(state->mutex);
            if (state->ended || state->failed) {
                state->pending.clear();
                return;
            }
            ++state->active;
        }
        bool ran = true;
        try {
            // An empty result means the script was busy and the routine did not run. The argument
            // is built from `freed_` as it stands when asked for, so a control freed in the
            // meantime is passed as nil.
            ran = state->script
                      ->CallEvent(
                          proc, [&] { return std::vector<Value>{SelfValue(part->freed_ ? nullptr : part->self_)}; },
                          false)
                      .has_value();
        } catch (const pascal::RunError& error) {
            state->Fail(error);
        } catch (const std::exception& error) {
            // Other exceptions become a run error at position (0,0), so they too end the script
            // and do not escape into Qt's event loop.
            state->Fail(pascal::RunError({0, 0}, error.what()));
        }
        {
            std::lock_guard lock(state->mutex);
            // EndRun may be waiting for this count to reach 0, so it falls after a failed or
            // refused call as well.
            --state->active;
            state->idle.notify_all();
        }
        if (!ran) {
            // Put back at the front to keep the events in order, then tried again in 10 ms.
            // Waiting here instead would freeze the window, and could deadlock if the script is
            // itself waiting for this thread.
            state->pending.emplace_front(std::move(part), proc);
            if (!state->retrying) {
                state->retrying = true;
                QTimer::singleShot(10, qApp, [state] {
                    state->retrying = false;
                    Drain(state);
                });
            }
            return;
        }
    }
}

// Brings a script's line breaks to the "\n" the memo uses: "a\r\nb\rc" becomes "a\nb\nc". The
// pairs go first, otherwise each would turn into two breaks.
QString MemoText(const std::string& text) {
    QString value = Q(text);
    value.replace("\r\n", "\n");
    value.replace('\r', '\n');
    return value;
}

void TControlPart::Create(const std::shared_ptr<TFormsState>& state) {
    state_ = state;
    // The signal handlers hold the part weakly, so they do not keep it alive; a signal that comes
    // after the part has gone does nothing.
    const std::weak_ptr<TControlPart> weak = weak_from_this();
    // Builds a handler for one event field. The field is read when the signal comes, not when it
    // is connected, so the script may assign or change the routine at any time.
    auto fire = [weak, state](std::atomic<const pascal::Symbol*> TControlPart::*event) {
        return [weak, state, event] {
            if (std::shared_ptr<TControlPart> part = weak.lock()) {
                Fire(part, state, ((*part).*event).load());
            }
        };
    };
    switch (kind_) {
    case TKind::Form: {
        auto* dialog = new QDialog;
        dialog->resize(400, 300);
        QObject::connect(dialog, &QDialog::finished, dialog, [weak](int result) {
            if (std::shared_ptr<TControlPart> part = weak.lock()) {
                // A nonzero result wins, then a ModalResult already set, then cancel. Closing by
                // the title bar gives 0: the form ends with 2 if ModalResult was 0, and with 5 if
                // it was 5.
                part->modalResult_ = result != 0 ? result : part->modalResult_ != 0 ? part->modalResult_.load() : kMrCancel;
            }
        });
        widget_ = dialog;
        // A form starts hidden until the script shows it, unlike a control, which appears as soon
        // as it has a parent.
        visible_ = false;
        break;
    }
    case TKind::Label: {
        auto* label = new QLabel;
        // Delphi's AutoSize, kept as a property on the widget: while it is true, setting the
        // caption resizes the label.
        label->setProperty("ondaveraAutoSize", true);
        label->adjustSize();
        widget_ = label;
        break;
    }
    case TKind::Button: {
        auto* button = new QPushButton;
        button->resize(75, 25);
        QObject::connect(button, &QPushButton::clicked, button, [weak, state, button] {
            std::shared_ptr<TControlPart> part = weak.lock();
            if (!part) {
                return;
            }
            // OnClick comes first, so a routine that runs at once can still set or clear the
            // button's ModalResult before it is read.
            Fire(part, state, part->onClick_.load());
            const int result = part->modalResult_;
            auto* dialog = qobject_cast<QDialog*>(button->window());
            // Only a modal dialog is closed by its button. With ModalResult 1, done(1) raises
            // `finished`, whose handler stores 1 as the form's result.
            if (result != 0 && dialog && dialog->windowModality() != Qt::NonModal) {
                dialog->done(result);
            }
        });
        widget_ = button;
        break;
    }
    case TKind::Edit: {
        auto* edit = new QLineEdit;
        edit->resize(121, 23);
        // Qt sends textChanged for changes made by code as well, so a script that assigns a
        // different Text also gets OnChange.
        QObject::connect(edit, &QLineEdit::textChanged, edit, fire(&TControlPart::onChange_));
        widget_ = edit;
        break;
    }
    case TKind::Memo: {
        auto* memo = new QPlainTextEdit;
        memo->resize(185, 89);
        QObject::connect(memo, &QPlainTextEdit::textChanged, memo, fire(&TControlPart::onChange_));
        widget_ = memo;
        break;
    }
    case TKind::CheckBox: {
        auto* box = new QCheckBox;
        box->resize(97, 17);
        // Comes whenever the state changes, so setting Checked to a different value from the
        // script calls OnClick too.
        QObject::connect(box, &QCheckBox::toggled, box, fire(&TControlPart::onClick_));
        widget_ = box;
        break;
    }
    case TKind::RadioButton: {
        // Qt makes the radio buttons of one parent a group, as Delphi does; OnClick comes as
        // one becomes checked, by the user or by the script.
        auto* radio = new QRadioButton;
        radio->resize(113, 17);
        QObject::connect(radio, &QRadioButton::toggled, radio, [weak, state](bool on) {
            std::shared_ptr<TControlPart> part = weak.lock();
            if (on && part) {
                Fire(part, state, part->onClick_.load());
            }
        });
        widget_ = radio;
        break;
    }
    case TKind::ListBox: {
        auto* list = new QListWidget;
        list->resize(121, 97);
        QObject::connect(list, &QListWidget::currentRowChanged, list, fire(&TControlPart::onClick_));
        widget_ = list;
        break;
    }
    case TKind::ComboBox: {
        auto* combo = new QComboBox;
        // Lets Text hold something that is not among the items, which setEditText needs.
        combo->setEditable(true);
        combo->resize(145, 23);
        QObject::connect(combo, &QComboBox::currentTextChanged, combo, fire(&TControlPart::onChange_));
        widget_ = combo;
        break;
    }
    case TKind::GroupBox: {
        // Qt groups the radio buttons of one parent widget, so those in a box are a group apart.
        auto* box = new QGroupBox;
        box->resize(185, 105);
        widget_ = box;
        break;
    }
    case TKind::ScrollBar: {
        // Delphi's defaults: 0..100 at 0, moved by 1 a step and a page.
        auto* bar = new QScrollBar(Qt::Horizontal);
        bar->setRange(0, 100);
        bar->setSingleStep(1);
        bar->setPageStep(1);
        bar->resize(121, 17);
        QObject::connect(bar, &QScrollBar::valueChanged, bar, fire(&TControlPart::onChange_));
        widget_ = bar;
        break;
    }
    }
}

std::vector<std::string> TControlPart::Lines() {
    std::vector<std::string> lines;
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget_.data())) {
        const QString text = memo->toPlainText();
        // An empty memo has no lines, while splitting an empty string would give one empty line.
        if (!text.isEmpty()) {
            for (const QString& line : text.split('\n')) {
                lines.push_back(line.toStdString());
            }
        }
    } else if (auto* list = qobject_cast<QListWidget*>(widget_.data())) {
        // The items' texts only; the selected row is not part of the lines.
        for (int i = 0; i < list->count(); ++i) {
            lines.push_back(list->item(i)->text().toStdString());
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(widget_.data())) {
        for (int i = 0; i < combo->count(); ++i) {
            lines.push_back(combo->itemText(i).toStdString());
        }
    }
    return lines;
}

void TControlPart::SetLines(const std::vector<std::string>& lines) {
    QStringList items;
    for (const std::string& line : lines) {
        items.push_back(Q(line));
    }
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget_.data())) {
        // Nothing is blocked here, so a memo's OnChange follows a change of its Lines, unlike the
        // two kinds below.
        memo->setPlainText(items.join('\n'));
    } else if (auto* list = qobject_cast<QListWidget*>(widget_.data())) {
        // As in Delphi, a list's events are the user's: the script's changes make none.
        const QSignalBlocker quiet(list);
        // Clearing loses the selection, so the row is put back if it still exists. With row 4
        // selected and three items written, nothing is selected afterwards.
        const int row = list->currentRow();
        list->clear();
        list->addItems(items);
        list->setCurrentRow(row < list->count() ? row : -1);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget_.data())) {
        const QSignalBlocker quiet(combo);
        // Clearing an editable combo box and adding items changes its edit text, so the text is
        // kept and restored.
        const QString text = combo->currentText();
        combo->clear();
        combo->addItems(items);
        combo->setEditText(text);
    }
}

// Runs one use of the list in three steps: read the widget's lines, load them into the engine's
// list and run `use` on it, then write the list back if it changed. The list can be trusted only
// during such a use, since the user may type at other times.
Value TLinesPart::Through(ClassObject& self, const std::function<Value()>& use) {
    std::shared_ptr<TControlPart> control = control_.lock();
    if (!control || control->freed_) {
        throw EOndavera("Access violation: the control of this list was freed");
    }
    std::vector<std::string> before;
    control->Window([&] { before = control->Lines(); });
    // Each line gets a break, the last one too: the lines "a" and "" become "a\n\n".
    std::string text;
    for (const std::string& line : before) {
        text += line;
        text += '\n';
    }
    pascal::SetClassObjectProperty(self, "text", Value::MakeString(text));
    Value result = use();
    // A use that only reads leaves the lines equal, so the widget is not rewritten and no change
    // event or lost selection follows.
    if (self.lines != before) {
        // A copy, because an event routine let in during the wait may use this same list and
        // refill `self.lines`.
        const std::vector<std::string> after = self.lines;
        control->Window([&] { control->SetLines(after); });
    }
    return result;
}

void TControlPart::Window(const std::function<void()>& call) {
    OnWindow([&] {
        // Checked on the window thread, where widgets are deleted, so the widget cannot vanish
        // between this check and the call.
        if (!widget_) {
            throw EOndavera("Access violation: the control is gone");
        }
        call();
    });
    // After the call and outside it, so an event routine that the call set off and that failed
    // ends the script at this statement.
    state_->ThrowFailure();
}

// For use inside Window, which has made sure that the widget exists.
QWidget& TControlPart::W() { return *widget_; }

void TControlPart::Unknown(const std::string& key) {
    throw EOndavera("Property '" + key + "' is not available at run time");
}

void TControlPart::Free() {
    // A second Free is harmless, unlike other uses of a freed control.
    if (freed_) {
        return;
    }
    std::vector<QPointer<QWidget>> widgets;
    // Marks this part and the parts below it as freed before their widgets are touched, so a late
    // event passes nil.
    run_->Forget(shared_from_this(), widgets);
    // OnWindow and not Window: a widget already gone with its parent is skipped here, where Window
    // would raise an error.
    OnWindow([&] {
        for (QPointer<QWidget>& widget : widgets) {
            if (widget) {
                // Later: the free may come from an event of the widget itself.
                widget->blockSignals(true);
                widget->hide();
                // Blocked and hidden first, so that until Qt deletes it the widget neither sends
                // events nor can be clicked.
                widget->deleteLater();
            }
        }
    });
}

// Shows the form and runs a nested event loop until it is finished, destroyed, aborted, or an
// event routine fails. A click on a button with ModalResult 1 finishes the dialog, the handler
// from Create stores 1, the loop quits, and 1 is returned.
int TControlPart::ShowModal() {
    // A script on the window thread also stops when its window goes.
    TWindowThreadScripts* window = OnTheWindowThread() ? TWindowThreadScripts::Current() : nullptr;
    const std::atomic<bool>* stop = window ? window->StopFlag() : nullptr;
    bool stopped = false;
    Window([&] {
        auto* dialog = qobject_cast<QDialog*>(widget_.data());
        if (dialog->isVisible()) {
            throw EOndavera("Cannot make a visible window modal");
        }
        const std::shared_ptr<TFormsState> state = state_;
        // Abort and failure are kept apart: an abort is raised as "Script aborted" below, while a
        // failure is thrown by Window with its own text.
        auto aborted = [state, stop] { return (state->shutdown && state->shutdown->IsSet()) || (stop && stop->load()); };
        auto stopping = [state, aborted] { return state->failed || aborted(); };
        // Clears the result of an earlier showing, which would otherwise count as an answer at
        // once.
        modalResult_ = 0;
        inModal_ = true;
        // Set before show, since Qt ignores a change of modality on a window that is already
        // visible.
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        QEventLoop loop;
        // Registered so that Fail can end the loop without waiting for the poll.
        state->loops.push_back(&loop);
        QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
        QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (stopping()) {
                loop.quit();
            }
        });
        // The stop flags raise no signal, so they are looked at every 50 ms.
        poll.start(50);
        // Showing the dialog may already have run events that closed it or set a result. Its
        // `finished` signal would then be past, and the loop would have nothing to wait for.
        if (!stopping() && modalResult_ == 0 && dialog->isVisible()) {
            loop.exec(QEventLoop::DialogExec);
        }
        // Modal forms may be nested, so the loop is found by its address.
        state->loops.erase(std::find(state->loops.begin(), state->loops.end(), &loop));
        inModal_ = false;
        stopped = aborted();
        // The dialog may have been destroyed while the loop ran; the guarded pointer tells, and
        // only then is `dialog` left alone.
        if (widget_) {
            dialog->hide();
            dialog->setWindowModality(Qt::NonModal);
        }
    });
    if (stopped) {
        throw EOndavera("Script aborted");
    }
    return modalResult_;
}

Value TControlPart::Invoke(ClassObject& self, const Method& method, std::span<Value> args) {
    const std::string name = pascal::NameKey(method.name);
    // Handled before the check for a freed control, so that freeing twice raises no error.
    if (name == "free") {
        Free();
        return Value();
    }
    if (freed_) {
        throw EOndavera("Access violation: " + method.name + " called on a freed " + self.type->name);
    }
    if (name == "show" || name == "hide") {
        visible_ = name == "show";
        Window([&] {
            // A Qt widget without a parent would open as a window of its own, so a control shows
            // only once it has a parent. A form is a window and needs none.
            W().setVisible(visible_ && (kind_ == TKind::Form || W().parentWidget()));
            if (visible_ && kind_ == TKind::Form) {
                W().raise();
            }
        });
    } else if (name == "showmodal") {
        return Value::MakeInt(ShowModal());
    } else if (name == "close") {
        Window([&] {
            auto* dialog = qobject_cast<QDialog*>(widget_.data());
            // In a modal form, Close ends ShowModal with the cancel result; otherwise the form is
            // hidden and keeps its contents for the next Show.
            if (inModal_) {
                dialog->done(kMrCancel);
            } else {
                dialog->hide();
            }
        });
    } else if (name == "setbounds") {
        Window([&] {
            W().setGeometry(static_cast<int>(ArgInt(args[0])), static_cast<int>(ArgInt(args[1])),
                            static_cast<int>(ArgInt(args[2])), static_cast<int>(ArgInt(args[3])));
        });
    } else if (name == "bringtofront") {
        Window([&] { W().raise(); });
    } else if (name == "repaint") {
        Window([&] { W().repaint(); });
    } else if (name == "setfocus") {
        Window([&] { W().setFocus(Qt::OtherFocusReason); });
    } else if (name == "focused") {
        bool focused = false;
        Window([&] { focused = W().hasFocus(); });
        return Value::MakeBool(focused);
    } else if (name == "click") {
        Window([&] { static_cast<QPushButton&>(W()).click(); });
    } else if (name == "clear") {
        Window([&] {
            if (auto* edit = qobject_cast<QLineEdit*>(widget_.data())) {
                edit->clear();
            } else if (auto* memo = qobject_cast<QPlainTextEdit*>(widget_.data())) {
                memo->clear();
            } else {
                // Lists and combo boxes go through SetLines and raise no event, whereas clearing
                // an edit or memo that holds text calls its OnChange.
                SetLines({});
            }
        });
    } else if (name == "selectall") {
        Window([&] { static_cast<QLineEdit&>(W()).selectAll(); });
    } else {
        throw EOndavera("'" + method.name + "' is not implemented");
    }
    return Value();
}

Value TControlPart::Get(ClassObject& self, const std::string& key) {
    if (freed_) {
        throw EOndavera("Access violation: a property read from a freed " + self.type->name);
    }
    // What the part keeps itself is answered here without a trip to the window thread; the rest is
    // read from the widget in a single call further down.
    if (key == "name") {
        return Value::MakeString(name_);
    }
    if (key == "tag") {
        return Value::MakeInt(tag_);
    }
    if (key == "parent") {
        return SelfValue(parent_ && !parent_->freed_ ? parent_->self_ : nullptr);
    }
    if (key == "onclick") {
        return Value::MakeProc(onClick_.load());
    }
    if (key == "onchange") {
        return Value::MakeProc(onChange_.load());
    }
    if (key == "modalresult") {
        return Value::MakeInt(modalResult_);
    }
    if (key == "lines" || key == "items") {
        return lines_;
    }
    // A form is left to the widget, because the user can close it without the script's fields
    // changing.
    if (key == "visible" && kind_ != TKind::Form) {
        return Value::MakeBool(visible_);
    }
    Value result;
    Window([&] {
        QWidget& w = W();
        if (key == "left") {
            result = Value::MakeInt(w.x());
        } else if (key == "top") {
            result = Value::MakeInt(w.y());
        } else if (key == "width" || key == "clientwidth") {
            result = Value::MakeInt(w.width());
        } else if (key == "height" || key == "clientheight") {
            result = Value::MakeInt(w.height());
        } else if (key == "visible") {
            result = Value::MakeBool(w.isVisible());
        } else if (key == "enabled") {
            result = Value::MakeBool(w.isEnabled());
        } else if (key == "hint") {
            result = Value::MakeString(w.toolTip().toStdString());
        } else if (key == "caption") {
            if (auto* label = qobject_cast<QLabel*>(&w)) {
                result = Value::MakeString(label->text().toStdString());
            } else if (auto* button = qobject_cast<QAbstractButton*>(&w)) {
                result = Value::MakeString(button->text().toStdString());
            } else if (auto* box = qobject_cast<QGroupBox*>(&w)) {
                result = Value::MakeString(box->title().toStdString());
            } else {
                result = Value::MakeString(w.windowTitle().toStdString());
            }
        } else if (key == "text") {
            if (auto* edit = qobject_cast<QLineEdit*>(&w)) {
                result = Value::MakeString(edit->text().toStdString());
            } else if (auto* memo = qobject_cast<QPlainTextEdit*>(&w)) {
                // The memo keeps "\n", while scripts get Windows breaks: "a\nb" is read as
                // "a\r\nb". MemoText does the reverse on writing.
                result = Value::MakeString(memo->toPlainText().replace("\n", "\r\n").toStdString());
            } else {
                result = Value::MakeString(static_cast<QComboBox&>(w).currentText().toStdString());
            }
        } else if (key == "checked") {
            result = Value::MakeBool(static_cast<QAbstractButton&>(w).isChecked());
        } else if (key == "itemindex") {
            auto* list = qobject_cast<QListWidget*>(&w);
            result = Value::MakeInt(list ? list->currentRow() : static_cast<QComboBox&>(w).currentIndex());
        } else if (key == "readonly") {
            auto* edit = qobject_cast<QLineEdit*>(&w);
            result = Value::MakeBool(edit ? edit->isReadOnly() : static_cast<QPlainTextEdit&>(w).isReadOnly());
        } else if (key == "maxlength") {
            const int length = static_cast<QLineEdit&>(w).maxLength();
            // 32767 is Qt's default limit and is reported as 0, Delphi's value for no limit. Set
            // turns 0 back into 32767.
            result = Value::MakeInt(length == 32767 ? 0 : length);
        } else if (key == "passwordchar") {
            // The character the script chose is not kept; a masked field is read back as '*'
            // whatever was set.
            result = Value::MakeChar(static_cast<QLineEdit&>(w).echoMode() == QLineEdit::Normal ? 0 : '*');
        } else if (key == "wordwrap") {
            auto* label = qobject_cast<QLabel*>(&w);
            result = Value::MakeBool(label ? label->wordWrap()
                                           : static_cast<QPlainTextEdit&>(w).lineWrapMode() != QPlainTextEdit::NoWrap);
        } else if (key == "autosize") {
            result = Value::MakeBool(w.property("ondaveraAutoSize").toBool());
        } else if (key == "default") {
            result = Value::MakeBool(static_cast<QPushButton&>(w).isDefault());
        } else if (key == "position") {
            result = Value::MakeInt(static_cast<QScrollBar&>(w).value());
        } else if (key == "min") {
            result = Value::MakeInt(static_cast<QScrollBar&>(w).minimum());
        } else if (key == "max") {
            result = Value::MakeInt(static_cast<QScrollBar&>(w).maximum());
        } else if (key == "kind") {
            result = Value::MakeInt(static_cast<QScrollBar&>(w).orientation() == Qt::Vertical ? 1 : 0);
        } else {
            Unknown(key);
        }
    });
    return result;
}

// Delphi's rule: a maximum below the minimum or the position is refused, a position below the
// minimum moves up to it.
void SetScrollBar(QScrollBar& bar, const std::string& key, int value) {
    // Takes the new value for the property being set and the bar's own for the other two. For a
    // bar of 0..100 at 30, Min 40 moves the position to 40, while Max 20 is refused because it
    // lies below 30.
    int position = key == "position" ? value : bar.value();
    const int min = key == "min" ? value : bar.minimum();
    const int max = key == "max" ? value : bar.maximum();
    if (max < min || max < position) {
        throw EOndavera("Scroll bar property out of range");
    }
    position = std::max(position, min);
    // The range goes first, since setValue clamps to the range in force and would cut a position
    // that only the new range allows.
    bar.setRange(min, max);
    bar.setValue(position);
}

void TControlPart::Set(ClassObject& self, const std::string& key, const Value& value) {
    if (freed_) {
        throw EOndavera("Access violation: a property written to a freed " + self.type->name);
    }
    if (key == "name") {
        name_ = ArgString(value);
        return;
    }
    if (key == "tag") {
        tag_ = ArgInt(value);
        return;
    }
    if (key == "onclick" || key == "onchange") {
        // Nil, or another value that is not a routine, removes the handler.
        const pascal::Symbol* proc = value.kind() == Value::Proc ? value.proc() : nullptr;
        // Only a routine with a body in the script can be called back through CallEvent, so a
        // built-in one is refused when it is assigned and not at the first event.
        if (proc && !(proc->decl && proc->decl->body)) {
            throw EOndavera("An event takes a routine of the script");
        }
        (key == "onclick" ? onClick_ : onChange_) = proc;
        return;
    }
    if (key == "parent") {
        std::shared_ptr<TControlPart> parent;
        if (value.kind() == Value::Object && value.heap()) {
            parent = std::dynamic_pointer_cast<TControlPart>(static_cast<ClassObject*>(value.heap())->host);
            if (!parent || parent->freed_) {
                throw EOndavera("Access violation: the parent was freed");
            }
            // Walks up from the new parent. If box B lies in box A, setting A's parent to B meets
            // A on the way and is refused; a ring would make walks like this one endless.
            for (TControlPart* p = parent.get(); p; p = p->parent_.get()) {
                if (p == this) {
                    throw EOndavera("A control cannot be a parent of itself");
                }
            }
        }
        if (kind_ == TKind::Form) {
            throw EOndavera("A form cannot have a parent");
        }
        Window([&] {
            // Qt's setParent moves the widget to 0,0 and hides it, so both its place and its
            // visibility are set again afterwards.
            const QRect geometry = W().geometry();
            W().setParent(parent ? parent->widget_.data() : nullptr);
            W().setGeometry(geometry);
            // With a nil parent the widget is hidden, as it would otherwise become a window of its
            // own; `visible_` keeps the script's wish for the next parent.
            W().setVisible(parent && visible_);
        });
        // Stored only after the widget has moved, so an error on the way leaves the old parent in
        // place.
        parent_ = std::move(parent);
        return;
    }
    if (key == "visible" && kind_ != TKind::Form) {
        visible_ = ArgBool(value);
        Window([&] { W().setVisible(visible_ && W().parentWidget()); });
        return;
    }
    if (key == "modalresult") {
        const int result = static_cast<int>(ArgInt(value));
        modalResult_ = result;
        // Ends a form that is running modally. On a form that is not modal the value is only
        // stored, and ShowModal resets it to 0.
        if (kind_ == TKind::Form && result != 0) {
            Window([&] {
                if (inModal_) {
                    static_cast<QDialog&>(W()).done(result);
                }
            });
        }
        return;
    }
    Window([&] {
        QWidget& w = W();
        // Converted only in the branches that take a number, so a text or boolean value is not put
        // through ArgInt.
        auto number = [&] { return static_cast<int>(ArgInt(value)); };
        if (key == "left") {
            w.move(number(), w.y());
        } else if (key == "top") {
            w.move(w.x(), number());
        } else if (key == "width" || key == "clientwidth") {
            w.resize(number(), w.height());
        } else if (key == "height" || key == "clientheight") {
            w.resize(w.width(), number());
        } else if (key == "visible") {
            w.setVisible(ArgBool(value));
        } else if (key == "enabled") {
            w.setEnabled(ArgBool(value));
        } else if (key == "hint") {
            w.setToolTip(Q(ArgString(value)));
        } else if (key == "caption") {
            const QString text = Q(ArgString(value));
            if (auto* label = qobject_cast<QLabel*>(&w)) {
                label->setText(text);
                // The size follows the new text only while AutoSize is on; otherwise the script's
                // own bounds stay.
                if (label->property("ondaveraAutoSize").toBool()) {
                    label->adjustSize();
                }
            } else if (auto* button = qobject_cast<QAbstractButton*>(&w)) {
                button->setText(text);
            } else if (auto* box = qobject_cast<QGroupBox*>(&w)) {
                box->setTitle(text);
            } else {
                w.setWindowTitle(text);
            }
        } else if (key == "text") {
            if (auto* edit = qobject_cast<QLineEdit*>(&w)) {
                edit->setText(Q(ArgString(value)));
            } else if (auto* memo = qobject_cast<QPlainTextEdit*>(&w)) {
                memo->setPlainText(MemoText(ArgString(value)));
            } else {
                // The script's own change raises no OnChange here, while an edit or memo does
                // raise it.
                const QSignalBlocker quiet(w);
                static_cast<QComboBox&>(w).setEditText(Q(ArgString(value)));
            }
        } else if (key == "checked") {
            auto& button = static_cast<QAbstractButton&>(w);
            // The checked radio button of a group unchecks only outside its group.
            const bool exclusive = button.autoExclusive();
            button.setAutoExclusive(exclusive && ArgBool(value));
            button.setChecked(ArgBool(value));
            // Put back so that a later click on another button of the group unchecks this one
            // again.
            button.setAutoExclusive(exclusive);
        } else if (key == "itemindex") {
            // Choosing an item from the script raises no OnClick or OnChange; those are for the
            // user's choices.
            const QSignalBlocker quiet(w);
            if (auto* list = qobject_cast<QListWidget*>(&w)) {
                list->setCurrentRow(number());
            } else {
                static_cast<QComboBox&>(w).setCurrentIndex(number());
            }
        } else if (key == "readonly") {
            if (auto* edit = qobject_cast<QLineEdit*>(&w)) {
                edit->setReadOnly(ArgBool(value));
            } else {
                static_cast<QPlainTextEdit&>(w).setReadOnly(ArgBool(value));
            }
        } else if (key == "maxlength") {
            // Zero or less lifts the limit, as 0 does in Delphi. Qt would take a 0 literally and
            // accept no text.
            static_cast<QLineEdit&>(w).setMaxLength(number() > 0 ? number() : 32767);
        } else if (key == "passwordchar") {
            // Any nonzero character masks the text; Qt's style chooses what is drawn.
            static_cast<QLineEdit&>(w).setEchoMode(ArgInt(value) == 0 ? QLineEdit::Normal : QLineEdit::Password);
        } else if (key == "wordwrap") {
            if (auto* label = qobject_cast<QLabel*>(&w)) {
                label->setWordWrap(ArgBool(value));
            } else {
                static_cast<QPlainTextEdit&>(w).setLineWrapMode(ArgBool(value) ? QPlainTextEdit::WidgetWidth
                                                                               : QPlainTextEdit::NoWrap);
            }
        } else if (key == "autosize") {
            w.setProperty("ondaveraAutoSize", ArgBool(value));
            if (ArgBool(value)) {
                w.adjustSize();
            }
        } else if (key == "default") {
            static_cast<QPushButton&>(w).setDefault(ArgBool(value));
        } else if (key == "position" || key == "min" || key == "max") {
            SetScrollBar(static_cast<QScrollBar&>(w), key, number());
        } else if (key == "kind") {
            auto& bar = static_cast<QScrollBar&>(w);
            const Qt::Orientation kind = ArgInt(value) == 1 ? Qt::Vertical : Qt::Horizontal;
            if (bar.orientation() != kind) {
                // as Delphi does, the bar turns with its width and height
                bar.setOrientation(kind);
                // A new bar of 121 by 17 becomes 17 by 121 when it is turned upright, so the
                // script need not resize it.
                bar.resize(bar.height(), bar.width());
            }
        } else {
            Unknown(key);
        }
    });
}

// The script's Application: the program's title, its message loop and message boxes.
class TApplicationPart final : public pascal::HostClassPart {
public:
    // Shares the state and not the run, so the part does not depend on how long the run lives.
    explicit TApplicationPart(std::shared_ptr<TFormsState> state) : state_(std::move(state)) {}

    Value Invoke(ClassObject& self, const Method& method, std::span<Value> args) override {
        const std::string name = pascal::NameKey(method.name);
        if (name == "free") {
            return Value(); // the program's: it stays
        }
        if (name == "processmessages") {
            // On another thread the script waits while the window thread runs what is pending,
            // its own form events first.
            const std::shared_ptr<TFormsState> state = state_;
            OnWindow([state] {
                // Events that found the script busy may still be waiting for their retry timer;
                // since the script is letting events in now, they are run without that delay.
                Drain(state);
                QCoreApplication::processEvents();
            });
            state_->ThrowFailure();
            return Value();
        }
        if (name == "terminate") {
            // An on-air program is ended by its operator, never by a script: the flag is the
            // script's to read, and the log says why the program goes on.
            if (!terminated_.exchange(true) && state_->script) {
                if (IInstanceData* instance = state_->script->Instance()) {
                    if (Ref<ILogger> logger = instance->GetLogger()) {
                        logger->SystemLog(lcWarning,
                                          FormatTr("Scripts do not end the program: Application.Terminate "
                                                   "only sets Application.Terminated"));
                    }
                }
            }
            return Value();
        }
        if (name == "messagebox") {
            return Value::MakeInt(MessageBox(ArgString(args[0]), ArgString(args[1]), ArgInt(args[2])));
        }
        throw EOndavera("'" + method.name + "' of " + self.type->name + " is not implemented");
    }
    Value Get(ClassObject& self, const std::string& key) override {
        if (key == "terminated") {
            return Value::MakeBool(terminated_);
        }
        if (key == "title") {
            std::string title;
            OnWindow([&] { title = QGuiApplication::applicationDisplayName().toStdString(); });
            return Value::MakeString(title);
        }
        if (key == "name") {
            return Value::MakeString("");
        }
        if (key == "tag") {
            return Value::MakeInt(0);
        }
        throw EOndavera("Property '" + key + "' of " + self.type->name + " is not available at run time");
    }
    void Set(ClassObject& self, const std::string& key, const Value& value) override {
        if (key == "title") {
            const QString title = Q(ArgString(value));
            OnWindow([&] { QGuiApplication::setApplicationDisplayName(title); });
            return;
        }
        throw EOndavera("Property '" + key + "' of " + self.type->name + " cannot be set by scripts");
    }

private:
    // Windows' MessageBox: the buttons and icon of the flags, the answer as IDOK … IDNO.
    static std::int64_t MessageBox(const std::string& text, const std::string& caption, std::int64_t flags) {
        using B = QMessageBox::StandardButton;
        // Indexed by the low four bits of the flags; each button is paired with the number Windows
        // returns for it. Flags 36 are 4 plus 32: the Yes and No buttons with the question icon,
        // answering 6 or 7.
        static const std::vector<std::vector<std::pair<B, int>>> kButtons = {
            {{B::Ok, 1}},
            {{B::Ok, 1}, {B::Cancel, 2}},
            {{B::Abort, 3}, {B::Retry, 4}, {B::Ignore, 5}},
            {{B::Yes, 6}, {B::No, 7}, {B::Cancel, 2}},
            {{B::Yes, 6}, {B::No, 7}},
            {{B::Retry, 4}, {B::Cancel, 2}},
        };
        auto kind = static_cast<std::size_t>(flags & 0xF);
        // A button set beyond the table falls back to a single OK button, so the index stays in
        // range.
        if (kind >= kButtons.size()) {
            kind = 0;
        }
        const auto& buttons = kButtons[kind];
        const std::int64_t icon = flags & 0xF0;
        const QMessageBox::Icon shown = icon == 16   ? QMessageBox::Critical
                                        : icon == 32 ? QMessageBox::Question
                                        : icon == 48 ? QMessageBox::Warning
                                        : icon == 64 ? QMessageBox::Information
                                                     : QMessageBox::NoIcon;
        // The answer if the box ends without one of its listed buttons: cancel where the last
        // button is Cancel, otherwise the first button's number. OK and Cancel start from 2, Yes
        // and No from 6.
        std::int64_t answer = buttons.back().second == 2 ? 2 : buttons.front().second;
        OnWindow([&] {
            QMessageBox box(shown, Q(caption), Q(text), QMessageBox::NoButton, QApplication::activeWindow());
            for (const auto& [button, id] : buttons) {
                box.addButton(button);
            }
            box.setDefaultButton(buttons.front().first);
            const auto clicked = static_cast<B>(box.exec());
            // Turns Qt's button back into the Windows number; an unlisted result leaves the answer
            // above as it is.
            for (const auto& [button, id] : buttons) {
                if (button == clicked) {
                    answer = id;
                }
            }
        });
        return answer;
    }

    std::shared_ptr<TFormsState> state_;
    std::atomic<bool> terminated_{false};
};

Value TFormsRun::MakeApplication(const pascal::Type* type) {
    // Later requests in the same run get the same object, so Terminated stays set whichever
    // reference the script reads it through.
    if (application_.kind() != Value::Object || !application_.heap()) {
        auto* object = new ClassObject;
        object->type = type;
        object->host = std::make_shared<TApplicationPart>(state_);
        application_ = Value::Adopt(Value::Object, object);
    }
    return application_;
}

// Finds the script's run or attaches a new one, so a script that makes no forms carries none. The
// script owns it through SetRunResources.
TFormsRun& RunOf(TScriptWrapper& script) {
    if (auto* run = dynamic_cast<TFormsRun*>(script.RunResources())) {
        return *run;
    }
    auto run = std::make_unique<TFormsRun>(script);
    // Taken before the pointer is moved away; the object itself stays where it is, so the
    // reference remains good.
    TFormsRun& made = *run;
    script.SetRunResources(std::move(run));
    return made;
}

} // namespace

// Hands the script module the function it makes form objects with, so that side needs no knowledge
// of Qt widgets.
void InstallScriptForms() {
    SetScriptFormsMaker([](TScriptWrapper& script, const pascal::Type* type, std::span<Value> args) {
        // Refused before anything is made where there is no window thread.
        if (!WindowApplication() || !GetUiExecutor()) {
            throw EOndavera(kNoWindowThread);
        }
        return RunOf(script).Make(script, type, args);
    });
}

} // namespace ondavera
