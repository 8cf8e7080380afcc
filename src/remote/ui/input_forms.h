#pragma once

#include "dialogs/framework/config_form.h"
#include "remote/hid_devices.h"
#include "remote/joystick_device.h"

#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace ondavera {

class TCommandGrid;
class TMidiInput;

// The input port and the rules of a MIDI remote. "Capture" listens to the chosen port and
// writes each message it hears into the three edits, so that a key can be learnt by pressing it.
class TMidiRemoteConfigForm final : public TBaseConfigForm {
public:
    TMidiRemoteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    ~TMidiRemoteConfigForm() override;
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

protected:
    void done(int result) override;

private:
    void AddClicked();
    void CaptureToggled(bool on);
    void StopCapture();
    void TakeCaptured();

    QComboBox* cbDevice_;
    TCommandGrid* vleEvents_;
    QLineEdit* edStatus_;
    QLineEdit* edData1_;
    QLineEdit* edData2_;
    QComboBox* cbCompare_;
    QPushButton* btnAdd_;
    QCheckBox* cbCapture_;
    QTimer* captureTimer_;
    Ref<TMidiInput> input_;
};

// The board of an IO-Warrior remote and the commands of its pins going low and high.
class TIOWarriorRemoteConfigForm final : public TBaseConfigForm {
public:
    TIOWarriorRemoteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    void DeviceChanged();

    QComboBox* cbDevice_;
    TCommandGrid* vleOn_;
    TCommandGrid* vleOff_;
    std::vector<THidDeviceInfo> boards_;
};

// The game controller of a joystick remote and the commands of its buttons.
class TJoystickRemoteConfigForm final : public TBaseConfigForm {
public:
    TJoystickRemoteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    void JoystickChanged();

    QComboBox* cbJoystick_;
    TCommandGrid* vleDown_;
    TCommandGrid* vleUp_;
    std::vector<TJoystickInfo> joysticks_;
};

// The text of a rule's row: status, data 1, the comparison and data 2, in hexadecimal.
QString MidiRuleText(std::uint32_t rule);

void RegisterMidiForms(IFactory& factory);
void RegisterIOWarriorForms(IFactory& factory);
void RegisterJoystickForms(IFactory& factory);

} // namespace ondavera
