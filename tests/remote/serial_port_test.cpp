/*
 * Checks how the serial port manager lists, names, configures and opens ports, with pseudo
 * terminals in place of real devices. A test links terminals into a temporary folder or uses their
 * paths directly, builds a manager with UseManager and works on the ports that GetPort hands out.
 * Bytes are checked at both ends: what a port sends is read from the terminal, and what is fed
 * into the terminal is looked for among the posted COMPORT_DATA messages. Settings go into the
 * configuration before the GetPort call that is to read them.
 */
#include "remote/serial_port_manager.h"

#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "core/text/range_errors.h"
#include "serial_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ondavera {

namespace {

using test::SerialFixture;
using test::TPty;

// Copies the list in order, so that one comparison covers the content, the order and the count.
std::vector<std::string> Items(const Ref<IStrings>& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->GetCount(); ++i) {
        items.push_back(list->GetItem(i));
    }
    return items;
}

// Turns the outcome of a call into text that can be compared. A call that wrongly succeeds gives
// "no failure" and so shows up as a mismatch; an exception not derived from std::exception passes
// through.
std::string FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

// A folder of device nodes: links to the slaves of pseudo terminals, found by a pattern.
class SerialPortTest : public SerialFixture {
protected:
    void SetUp() override {
        SerialFixture::SetUp();
        devices_ = dir_.Path() / "dev";
        std::filesystem::create_directories(devices_ / "by-id");
    }
    // The name may lead into a subfolder, as in "by-id/usb-desk". create_symlink throws when the
    // link exists already, so a link has to be removed before its name is used again.
    std::string Link(const std::string& name, const std::string& target) {
        const std::filesystem::path link = devices_ / name;
        std::filesystem::create_symlink(target, link);
        return link.string();
    }
    // Devices matched by the first pattern are expected under COM numbers, those matched by the
    // second under their full paths.
    std::vector<std::string> Patterns() const {
        return {(devices_ / "ttyUSB*").string(), (devices_ / "by-id" / "*").string()};
    }
    // The Ref returned by GetPort lives to the end of the expression, so the port is still held
    // while the new Ref takes the raw pointer. The cast gives null for a port of another class.
    Ref<TComPortAdapter> Adapter(const std::string& name) {
        return Ref<TComPortAdapter>(dynamic_cast<TComPortAdapter*>(manager_->GetPort(name).get()));
    }

    std::filesystem::path devices_;
};

TEST_F(SerialPortTest, ThePortListNamesTheTerminalsFoundOnceEachAndIsACopy) {
    TPty first;
    TPty second;
    // Made in the reverse of the expected order. Numbers in the names count as numbers: ttyUSB2
    // becomes COM1 and ttyUSB10 COM2, where plain text order would put ttyUSB10 first.
    Link("ttyUSB10", second.Path());
    Link("ttyUSB2", first.Path());
    Link("by-id/usb-desk", first.Path());
    // Matches the ttyUSB pattern but is a plain file. Were it listed, it would stand between
    // ttyUSB2 and ttyUSB10 and push the latter to COM3.
    std::ofstream(devices_ / "ttyUSB3") << "not a terminal";
    UseManager(Patterns());

    Ref<IStrings> list = manager_->GetPortList();
    EXPECT_EQ(Items(list), (std::vector<std::string>{"COM1", "COM2", (devices_ / "by-id" / "usb-desk").string()}));
    EXPECT_EQ(manager_->DeviceOf("COM1"), (devices_ / "ttyUSB2").string());
    EXPECT_EQ(manager_->DeviceOf("COM2"), (devices_ / "ttyUSB10").string());
    // Deleting from the returned list must not reach the manager: the next list still has all
    // three names.
    list->Delete(0);
    EXPECT_EQ(manager_->GetPortList()->GetCount(), 3);
}

TEST_F(SerialPortTest, AnAdaptersStableNameKeepsItsDeviceWhenAnotherIsPluggedIn) {
    TPty desk;
    TPty other;
    Link("ttyUSB0", desk.Path());
    const std::string stable = Link("by-id/usb-FTDI_desk-if00-port0", desk.Path());
    UseManager(Patterns());
    EXPECT_EQ(Items(manager_->GetPortList()), (std::vector<std::string>{"COM1", stable}));
    // Looks the port up by name on each call, so it follows whatever device the name stands for
    // under the present manager.
    const auto send = [&](const std::string& name, const std::string& bytes) {
        Ref<IComPort> port = manager_->GetPort(name);
        port->Open();
        port->SendStr(bytes);
        port->Close();
    };
    send(stable, "1");
    EXPECT_EQ(desk.Read(1), "1");

    // Another adapter comes first now: COM1 is the other one, the stable name still the desk.
    manager_ = nullptr;
    // The new manager finds the two terminals swapped: ttyUSB0, and so COM1, now leads to the
    // other one, while the desk has moved to ttyUSB1 and COM2.
    std::filesystem::remove(devices_ / "ttyUSB0");
    Link("ttyUSB0", other.Path());
    Link("ttyUSB1", desk.Path());
    const std::string otherStable = Link("by-id/usb-FTDI_other-if00-port0", other.Path());
    UseManager(Patterns());
    EXPECT_EQ(Items(manager_->GetPortList()), (std::vector<std::string>{"COM1", "COM2", stable, otherStable}));
    send(stable, "2");
    EXPECT_EQ(desk.Read(1), "2");
    send("COM1", "3");
    EXPECT_EQ(other.Read(1), "3");
}

TEST_F(SerialPortTest, OneObjectPerPortWhateverTheSpellingAndInvalidNamesFail) {
    TPty pty;
    const std::string device = Link("ttyUSB0", pty.Path());
    UseManager(Patterns());

    // Just one terminal is linked, so COM3 has no device; an object is made for it all the same.
    Ref<IComPort> com3 = manager_->GetPort("COM3");
    EXPECT_EQ(manager_->GetPort("COM3").get(), com3.get());
    EXPECT_EQ(manager_->GetPort("com3").get(), com3.get());
    EXPECT_EQ(com3->GetPort(), 3);
    // COM1 is the device found first; its path names the same port.
    EXPECT_EQ(manager_->GetPort(device).get(), manager_->GetPort("COM1").get());

    // Lower case found COM3 above because that object existed; com7 has no object yet and is
    // refused. A bare ttyUSB0 without its folder is no port name either.
    for (const char* name : {"LPT1", "COM", "com7", "", "ttyUSB0"}) {
        EXPECT_EQ(FailureOf([&] { manager_->GetPort(name); }), std::string("Invalid port: ") + name) << name;
    }
}

TEST_F(SerialPortTest, APortWithoutADeviceIsMadeAndFailsToOpen) {
    UseManager();
    Ref<IComPort> port = manager_->GetPort("COM7");
    // A missing device shows at Open, not at GetPort, which is why the port could be fetched
    // outside the checked call.
    EXPECT_EQ(FailureOf([&] { port->Open(); }), "Cannot open port 'COM7'");
    const std::string missing = (dir_.Path() / "ttyMissing").string();
    EXPECT_EQ(FailureOf([&] { manager_->GetPort(missing)->Open(); }), "Cannot open port '" + missing + "'");
    // Only terminals open: a path to a plain file is refused.
    const std::string file = (dir_.Path() / "file").string();
    std::ofstream(file) << "data";
    EXPECT_EQ(FailureOf([&] { manager_->GetPort(file)->Open(); }), "Cannot open port '" + file + "'");
    // The failed Open left the port closed, so sending and setting a line both fail.
    EXPECT_EQ(FailureOf([&] { port->SendStr("x"); }), "Port not open");
    EXPECT_EQ(FailureOf([&] { port->SetDTR(true); }), "Port not open");
}

TEST_F(SerialPortTest, SettingsOfThePortApplyWhenItOpens) {
    struct TCase {
        const char* parity;
        const char* stopBits;
        int byteSize;
        int baudRate;
        // Flags that must be on once the port is open, while those in clear must be off. In the
        // first row "O" gives PARODD and "2" gives CSTOPB. The spelling of one and a half matters:
        // "1,5" leaves CSTOPB off, "1.5" turns it on.
        tcflag_t set;
        tcflag_t clear;
        speed_t speed;
    };
    // A pseudo terminal keeps PARODD and CSTOPB but drops PARENB and forces CS8.
    const TCase cases[] = {
        {"O", "2", 7, 19200, PARODD | CSTOPB, 0, B19200},
        {"e", "1,5", 8, 9600, 0, PARODD | CSTOPB, B9600},
        {"", "1.5", 8, 115200, CSTOPB, PARODD, B115200},
    };
    UseManager();
    int n = 0;
    // All alive at once, so that each case has a device of its own.
    std::vector<std::unique_ptr<TPty>> ptys;
    for (const TCase& c : cases) {
        TPty& pty = *ptys.emplace_back(std::make_unique<TPty>());
        const std::string name = pty.Path();
        // The settings section is named after the port, here the terminal's path, and must be
        // filled before GetPort makes the port.
        config_->WriteString(ccSerial, name, "Parity", c.parity);
        config_->WriteString(ccSerial, name, "StopBits", c.stopBits);
        config_->WriteInteger(ccSerial, name, "ByteSize", c.byteSize);
        config_->WriteInteger(ccSerial, name, "BaudRate", c.baudRate);
        Ref<IComPort> port = manager_->GetPort(name);
        port->Open();
        const termios tio = pty.Settings();
        SCOPED_TRACE(n++);
        EXPECT_EQ(tio.c_cflag & c.set, c.set);
        EXPECT_EQ(tio.c_cflag & c.clear, 0u);
        EXPECT_EQ(::cfgetospeed(&tio), c.speed);
        // With ICANON off, bytes arrive without waiting for the end of a line; with ECHO off, the
        // terminal does not send them back.
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
        port->Close();
    }
}

TEST_F(SerialPortTest, SetParametersChangesWhatItKnowsAndLeavesTheRest) {
    TPty pty;
    config_->WriteString(ccSerial, pty.Path(), "Parity", "O");
    config_->WriteString(ccSerial, pty.Path(), "StopBits", "2");
    config_->WriteInteger(ccSerial, pty.Path(), "ByteSize", 7);
    UseManager();
    Ref<IComPort> port = manager_->GetPort(pty.Path());
    port->Open();
    // The speed 19200 is known and applied. Parity 'x' and 3.0 stop bits are not, so the odd
    // parity and two stop bits from the settings stay.
    port->SetParameters(19200, 8, 'x', 3.0f);
    const termios tio = pty.Settings();
    EXPECT_EQ(::cfgetospeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & (PARODD | CSTOPB), static_cast<tcflag_t>(PARODD | CSTOPB));
    EXPECT_THROW(port->SetRxBuffer(-1), ERangeError);
    EXPECT_THROW(port->SetTxBuffer(-1), ERangeError);
}

TEST_F(SerialPortTest, SettingsOutOfRangeAddNoPort) {
    UseManager();
    // A GetPort that throws must keep no object for COM2; a later call would otherwise get it back
    // without reading the corrected settings. Both values have to be in range before the port is
    // made.
    config_->WriteInteger(ccSerial, "COM2", "ByteSize", 256);
    EXPECT_THROW(manager_->GetPort("COM2"), ERangeError);
    config_->WriteInteger(ccSerial, "COM2", "ByteSize", 8);
    config_->WriteInteger(ccSerial, "COM2", "RxBuffer", -1);
    EXPECT_THROW(manager_->GetPort("COM2"), ERangeError);
    config_->WriteInteger(ccSerial, "COM2", "RxBuffer", 10);
    EXPECT_EQ(manager_->GetPort("COM2")->GetPort(), 2);
}

TEST_F(SerialPortTest, ReceivedBytesArePostedWithNobodyObservingAndSentBytesArrive) {
    TPty pty;
    UseManager();
    Ref<IComPort> port = manager_->GetPort(pty.Path());
    port->Open();
    // Opening an open port changes nothing and raises no error; the same goes for the second Close
    // below.
    port->Open();

    // The length is given because the text holds a zero byte, at which a plain C string would end.
    std::string binary("A\0\xff\r\n", 5);
    Feed(pty, binary);
    std::string posted;
    // The five bytes may come in more than one message, so the pieces are joined before they are
    // compared.
    for (const auto& r : data_->Records()) {
        ASSERT_EQ(r.message->GetMessageType(), "COMPORT_DATA");
        EXPECT_EQ(r.message->GetData(0).As<std::string>(), pty.Path());
        EXPECT_EQ(r.message->GetSender(), Adapter(pty.Path())->GetObjectID());
        posted += r.message->GetData(1).As<std::string>();
    }
    EXPECT_EQ(posted, binary);

    // Sending an empty string puts nothing on the line: the next four bytes read are those of the
    // second call, and nothing follows them.
    port->SendStr("");
    port->SendStr(std::string("\x02N\x01\x03", 4));
    EXPECT_EQ(pty.Read(4), std::string("\x02N\x01\x03", 4));
    EXPECT_TRUE(pty.NothingSent());
    port->Close();
    port->Close();
    EXPECT_EQ(FailureOf([&] { port->SendStr("x"); }), "Port not open");
}

TEST_F(SerialPortTest, APortHeldAfterTheManagerWentIsClosedNotFreed) {
    TPty pty;
    UseManager();
    Ref<IComPort> port = manager_->GetPort(pty.Path());
    port->Open();
    // The fixture and the instance each hold the manager, so both references are dropped. The port
    // held here outlives it, but has been closed.
    instance_.SetSerialPortManager(nullptr);
    manager_ = nullptr;
    EXPECT_EQ(FailureOf([&] { port->SendStr("x"); }), "Port not open");
    port->Close();
}

} // namespace

} // namespace ondavera
