/*
 * Builds the "Forms" import unit: Pascal declarations plus native code behind them that makes the
 * objects. The code here creates no window or control itself; it passes each request to a maker
 * function that another part of the program installs at run time. A script's constructor call or
 * its call of Application copies the current maker, finds the wrapper whose script runs on this
 * thread, and returns the maker's value. Without a maker, or outside a script's run, the call
 * throws instead. The maker is shared by all threads under a mutex.
 */
#include "scripting/script/script_forms.h"

#include "core/object/exceptions.h"

#include <mutex>

namespace ondavera {

namespace {

// Guards formsMaker, which one thread may install while scripts on other threads are reading it.
std::mutex makerMutex;
// Empty until SetScriptFormsMaker is called. An empty std::function tests false, and the callbacks
// below rely on that to throw rather than call it.
TScriptFormsMaker formsMaker;

// As a Pascal script writer knows them from Delphi's Controls, StdCtrls and Forms units. Sizes
// and positions are pixels; a control shows on the form its Parent names.
constexpr const char* kFormsUnit = R"(
type
  TNotifyEvent = procedure(Sender: TObject);
  TModalResult = Integer;
  TScrollBarKind = (sbHorizontal, sbVertical);
  TComponent = class(TObject)
    constructor Create(AOwner: TComponent);
    property Name: string read write;
    property Tag: Integer read write;
  end;
  TControl = class(TComponent)
    procedure Show;
    procedure Hide;
    procedure SetBounds(ALeft, ATop, AWidth, AHeight: Integer);
    procedure BringToFront;
    procedure Repaint;
    property Parent: TControl read write;
    property Left: Integer read write;
    property Top: Integer read write;
    property Width: Integer read write;
    property Height: Integer read write;
    property Visible: Boolean read write;
    property Enabled: Boolean read write;
    property Hint: string read write;
  end;
  TWinControl = class(TControl)
    procedure SetFocus;
    function Focused: Boolean;
  end;
  TForm = class(TWinControl)
    function ShowModal: Integer;
    procedure Close;
    property Caption: string read write;
    property ClientWidth: Integer read write;
    property ClientHeight: Integer read write;
    property ModalResult: Integer read write;
  end;
  TLabel = class(TControl)
    property Caption: string read write;
    property AutoSize: Boolean read write;
    property WordWrap: Boolean read write;
  end;
  TButton = class(TWinControl)
    procedure Click;
    property Caption: string read write;
    property ModalResult: Integer read write;
    property Default: Boolean read write;
    property OnClick: TNotifyEvent read write;
  end;
  TEdit = class(TWinControl)
    procedure Clear;
    procedure SelectAll;
    property Text: string read write;
    property ReadOnly: Boolean read write;
    property MaxLength: Integer read write;
    property PasswordChar: Char read write;
    property OnChange: TNotifyEvent read write;
  end;
  TMemo = class(TWinControl)
    procedure Clear;
    property Text: string read write;
    property Lines: TStrings read;
    property ReadOnly: Boolean read write;
    property WordWrap: Boolean read write;
    property OnChange: TNotifyEvent read write;
  end;
  TCheckBox = class(TWinControl)
    property Caption: string read write;
    property Checked: Boolean read write;
    property OnClick: TNotifyEvent read write;
  end;
  TRadioButton = class(TWinControl)
    property Caption: string read write;
    property Checked: Boolean read write;
    property OnClick: TNotifyEvent read write;
  end;
  TListBox = class(TWinControl)
    procedure Clear;
    property Items: TStrings read;
    property ItemIndex: Integer read write;
    property OnClick: TNotifyEvent read write;
  end;
  TComboBox = class(TWinControl)
    procedure Clear;
    property Items: TStrings read;
    property ItemIndex: Integer read write;
    property Text: string read write;
    property OnChange: TNotifyEvent read write;
  end;
  // Holds other controls (their Parent); its radio buttons are a group of their own.
  TGroupBox = class(TWinControl)
    property Caption: string read write;
  end;
  // Position stays within Min..Max; OnChange comes as it changes, by the user or the script.
  TScrollBar = class(TWinControl)
    property Kind: TScrollBarKind read write;
    property Min: Integer read write;
    property Max: Integer read write;
    property Position: Integer read write;
    property OnChange: TNotifyEvent read write;
  end;
  // The Application a script reaches through the routine Application, with the members a
  // station's script uses. Terminate ends no program: it sets Terminated, for the script's
  // own loops.
  TApplication = class(TComponent)
    procedure ProcessMessages;
    procedure Terminate;
    function MessageBox(const Text, Caption: string; Flags: Integer): Integer;
    property Title: string read write;
    property Terminated: Boolean read;
  end;


const
  MB_OK = 0;
  MB_OKCANCEL = 1;
  MB_ABORTRETRYIGNORE = 2;
  MB_YESNOCANCEL = 3;
  MB_YESNO = 4;
  MB_RETRYCANCEL = 5;
  MB_ICONERROR = 16;
  MB_ICONHAND = 16;
  MB_ICONSTOP = 16;
  MB_ICONQUESTION = 32;
  MB_ICONWARNING = 48;
  MB_ICONEXCLAMATION = 48;
  MB_ICONINFORMATION = 64;
  MB_ICONASTERISK = 64;
  IDOK = 1;
  IDCANCEL = 2;
  IDABORT = 3;
  IDRETRY = 4;
  IDIGNORE = 5;
  IDYES = 6;
  IDNO = 7;
  mrNone = 0;
  mrOk = 1;
  mrCancel = 2;
  mrAbort = 3;
  mrRetry = 4;
  mrIgnore = 5;
  mrYes = 6;
  mrNo = 7;
  mrAll = 8;
  mrNoToAll = 9;
  mrYesToAll = 10;
)";

} // namespace

// A const pointer at namespace scope would normally be private to this file. The extern
// declaration in the included header is what gives it, and the class list below, external linkage.
const char* const kNoWindowThread = "Forms and controls need the window thread, which this program does not have";

// The null at the end is what stops the loop in ScriptFormsUnit, so it must stay last. A name here
// gets a native constructor, and its class must also be declared in kFormsUnit. TComponent,
// TControl, TWinControl and TApplication are declared there but not listed, so this unit binds no
// constructor for them.
const char* const kScriptFormClasses[] = {"TForm",     "TLabel",    "TButton",      "TEdit",
                                          "TMemo",     "TCheckBox", "TRadioButton", "TListBox",
                                          "TComboBox", "TGroupBox", "TScrollBar",   nullptr};

// Replaces whatever maker was installed before. Units already handed out see the change too,
// because their callbacks look the maker up at each call. Passing an empty function brings the
// throwing behaviour back.
void SetScriptFormsMaker(TScriptFormsMaker maker) {
    std::lock_guard lock(makerMutex);
    formsMaker = std::move(maker);
}

namespace {

// Returns a copy, so the lock is released before the maker is called. Holding the mutex through
// the call would block other scripts while an object is being made, and a maker that led back here
// on the same thread would lock a non-recursive mutex twice.
TScriptFormsMaker CurrentMaker() {
    std::lock_guard lock(makerMutex);
    return formsMaker;
}

} // namespace

TScriptImportUnit ScriptFormsUnit() {
    // The routines and classes start empty and are filled below; the name and the declaration text
    // are complete at once.
    TScriptImportUnit unit{"Forms", kFormsUnit, {}, {}};
    // The declaration string is both compiled and used to derive the name the code is bound to, so
    // it must match what scripts call.
    unit.routines.emplace_back("function Application: TApplication;", [](std::span<pascal::Value>) {
        const TScriptFormsMaker maker = CurrentMaker();
        TScriptWrapper* script = TScriptWrapper::Current();
        // A routine is not handed a type as a constructor is, so TApplication is looked up by name
        // in the running script's own compiler. With no current script the type stays null, and
        // the test below then covers both cases.
        const pascal::Symbol* type = script ? script->Engine().compiler().FindHostSymbol("TApplication") : nullptr;
        if (!maker || !type) {
            throw EOndavera(kNoWindowThread);
        }
        // Application takes no parameters, so the maker gets an empty argument span. Nothing is
        // cached here: a script that reads Application twice calls the maker twice.
        return maker(*script, type->type, {});
    });
    for (const char* const* name = kScriptFormClasses; *name; ++name) {
        // One callback body serves all the names, since the type passed in tells the maker which
        // class is wanted. For TButton.Create(Form) that is TButton's type, with one argument, the
        // owner.
        unit.classes.emplace_back(*name, [](const pascal::Type* type, std::span<pascal::Value> args) {
            const TScriptFormsMaker maker = CurrentMaker();
            TScriptWrapper* script = TScriptWrapper::Current();
            // Checked at the call and not when the unit is built, so a script that declares form
            // types but makes no form still runs in a program without windows.
            if (!maker || !script) {
                throw EOndavera(kNoWindowThread);
            }
            return maker(*script, type, args);
        });
    }
    return unit;
}

} // namespace ondavera
