/*
 * Checks port objects over a backend that keeps port bytes in memory and journals each access. The
 * fixture installs that backend before a test and removes it afterwards, so the tests on it touch
 * no hardware. The last test runs without the fixture and meets the kernel's own refusal, which
 * must carry the same message prefix.
 */
#include "remote/io_port.h"

#include "core/object/exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace ondavera {

namespace {

// Ports as bytes in memory, with a journal of every access; `refuse` fails each Open.
class TFakePorts final : public IIOPortBackend {
public:
    void Open(std::uint16_t) override {
        if (refuse) {
            throw EOndavera("I/O port access not available: " + std::string(std::strerror(EPERM)));
        }
    }
    std::uint8_t Read(std::uint16_t port) override {
        journal.push_back("in " + std::to_string(port));
        // A port not written before reads as 0, because the map creates its entry on first use.
        return bytes[port];
    }
    void Write(std::uint16_t port, std::uint8_t value) override {
        journal.push_back("out " + std::to_string(port) + " " + std::to_string(value));
        bytes[port] = value;
    }
    std::map<std::uint16_t, std::uint8_t> bytes;
    std::vector<std::string> journal;
    bool refuse = false;
};

class IOPortTest : public ::testing::Test {
protected:
    void SetUp() override { SetIOPortBackend(ports); }
    void TearDown() override { SetIOPortBackend(nullptr); }
    std::shared_ptr<TFakePorts> ports = std::make_shared<TFakePorts>();
};

TEST_F(IOPortTest, CombiningWritesReadOnceThenWriteOnce) {
    struct TCase {
        void (IIOPort::*write)(std::uint8_t);
        std::uint8_t operand, result;
    };
    // Starting from 0xA5: AND 0x0F leaves 0x05, OR 0x40 gives 0xE5 and XOR 255 flips every bit to
    // 0x5A. OR 0x01 changes nothing, yet the write must still go out.
    const TCase cases[] = {
        {&IIOPort::WriteAND, 0, 0x00},   {&IIOPort::WriteXOR, 255, 0x5A}, {&IIOPort::WriteOR, 0, 0xA5},
        {&IIOPort::WriteOR, 0x01, 0xA5}, {&IIOPort::WriteAND, 0x0F, 0x05}, {&IIOPort::WriteOR, 0x40, 0xE5},
    };
    for (const TCase& c : cases) {
        // Set directly in the map, so it leaves no journal entry.
        ports->bytes[888] = 0xA5;
        ports->journal.clear();
        Ref<IIOPort> port = IOPort(888);
        ((*port).*c.write)(c.operand);
        EXPECT_EQ(ports->bytes[888], c.result) << int(c.operand);
        EXPECT_EQ(ports->journal, (std::vector<std::string>{"in 888", "out 888 " + std::to_string(c.result)}));
    }
    // Two objects for one address reach the same port.
    Ref<IIOPort> a = IOPort(889);
    Ref<IIOPort> b = IOPort(889);
    a->Write(0x81);
    EXPECT_EQ(b->Read(), 0x81);
}

TEST_F(IOPortTest, WithoutAccessNoPortObjectIsMadeAndTheNextCallTriesAgain) {
    ports->refuse = true;
    try {
        IOPort(888);
        ADD_FAILURE() << "a port object without access";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "I/O port access not available: Operation not permitted");
    }
    EXPECT_TRUE(ports->journal.empty());
    ports->refuse = false;
    // The earlier refusal must not be remembered: this call opens the port afresh.
    EXPECT_NO_THROW(IOPort(888)->Write(1));
    EXPECT_EQ(ports->bytes[888], 1);
}

TEST(IOPortKernelTest, WithoutThePrivilegeTheKernelBackendRefusesWithItsReason) {
    // Root could really be granted access, so the refusal cannot be expected there.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may reach the ports";
    }
    try {
        IOPort(888);
        ADD_FAILURE() << "port access granted to an unprivileged user";
    } catch (const EOndavera& e) {
        // Only the prefix is compared, since the reason after it depends on the system.
        EXPECT_EQ(std::string(e.what()).rfind("I/O port access not available: ", 0), 0u) << e.what();
    }
}

} // namespace

} // namespace ondavera
