// A script drives a serial port through IComPort: a pty pair plays the device.
#include "script_instance.h"

#include "remote/serial_fixture.h"

namespace ondavera::test {
namespace {

class ComPortScriptTest : public ScriptTest {
protected:
    static void SetUpTestSuite() {
        ScriptTest::SetUpTestSuite();
        RegisterSerialPortManager();
    }
};

TEST_F(ComPortScriptTest, AScriptSetsUpAPortAndSendsText) {
    TPty device;
    Run("var Port: IComPort;\nbegin\n  Port := ComPort('" + device.Path() +
        "');\n  Port.SetParameters(9600, 8, 'N', 1);\n  Port.Open;\n  Port.SendStr('PLAY 1' + #13);\n"
        "  Port.Close;\nend.");
    EXPECT_EQ(device.Read(7), "PLAY 1\r");
    const termios line = device.Settings();
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B9600));
}

} // namespace
} // namespace ondavera::test
