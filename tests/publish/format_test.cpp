// What `qolven publish` checks and writes without a broker: the fast-data
// block, broker addresses, topic levels and the settings refused up front.
#include <gtest/gtest.h>

#include "payloads.h"
#include "publish.h"

#include <qolven.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

using namespace qolven_publish;

Block sampleBlock(bool loads, bool channels, size_t n) {
    Block b;
    b.streamStart = 1714567890.25;
    b.firstSequence = 4000000000LL;
    b.lostBefore = 7;
    b.rateCode = 15;
    b.nominalRate = 1000;
    b.tared = loads;
    b.hasLoads = loads;
    b.hasChannels = channels;
    for (size_t i = 0; i < n; ++i) {
        b.times.push_back(12.5 + 0.001 * double(i));
        b.counts.push_back(static_cast<int32_t>(8388608 - 3 * int(i) * (i % 2 ? -1 : 1)));
        if (loads) b.loads.push_back(i == 2 ? NAN : 0.25f * float(i));
        if (channels) b.channels.push_back(static_cast<uint8_t>(i % 4));
    }
    return b;
}

TEST(PublishBlock, RoundTripKeepsEverySampleAndTheHeader) {
    struct Case {
        bool loads, channels;
        size_t samples;
    } cases[] = {{false, false, 1}, {true, false, 100}, {true, true, 4096}, {false, true, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "loads " << c.loads << " channels " << c.channels << " n " << c.samples);
        Block in = sampleBlock(c.loads, c.channels, c.samples);
        std::string bytes = encodeBlock(in);
        ASSERT_EQ(bytes.size(), kBlockHeader + c.samples * (8 + (c.loads ? 4 : 0) + (c.channels ? 1 : 0)));
        Block out;
        std::string why;
        ASSERT_TRUE(decodeBlock(bytes.data(), bytes.size(), out, &why)) << why;
        EXPECT_EQ(out.firstSequence, in.firstSequence);
        EXPECT_EQ(out.streamStart, in.streamStart);
        EXPECT_EQ(out.lostBefore, in.lostBefore);
        EXPECT_EQ(out.rateCode, in.rateCode);
        EXPECT_EQ(out.nominalRate, in.nominalRate);
        EXPECT_EQ(out.tared, in.tared);
        EXPECT_EQ(out.counts, in.counts);
        EXPECT_EQ(out.channels, in.channels);
        ASSERT_EQ(out.times.size(), in.times.size());
        for (size_t i = 0; i < in.size(); ++i) {
            EXPECT_NEAR(out.times[i], in.times[i], 1e-6);
            if (c.loads) EXPECT_TRUE(std::isnan(in.loads[i]) ? std::isnan(out.loads[i]) : out.loads[i] == in.loads[i]);
        }
    }
}

TEST(PublishBlock, DecoderRefusesWhatIsNoBlock) {
    std::string good = encodeBlock(sampleBlock(true, true, 10));
    std::string badMagic = good, badVersion = good;
    badMagic[0] = 'X';
    badVersion[2] = 9;
    struct Case {
        std::string bytes, why;
    } cases[] = {{"", "not a fast-data block"},
                 {good.substr(0, 20), "not a fast-data block"},
                 {badMagic, "not a fast-data block"},
                 {badVersion, "block version 9"},
                 {good.substr(0, good.size() - 1), "has " + std::to_string(good.size()) + " bytes"},
                 {good + "x", "not " + std::to_string(good.size() + 1)}};
    for (const Case &c : cases) {
        Block out;
        std::string why;
        EXPECT_FALSE(decodeBlock(c.bytes.data(), c.bytes.size(), out, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

TEST(PublishSettings, BrokerAddresses) {
    struct Good {
        const char *url, *client, *shown;
    } good[] = {{"mqtt://broker.lab", "tcp://broker.lab:1883", "mqtt://broker.lab:1883"},
                {"mqtt://127.0.0.1:1884/", "tcp://127.0.0.1:1884", "mqtt://127.0.0.1:1884"},
                {"mqtts://broker.lab", "ssl://broker.lab:8883", "mqtts://broker.lab:8883"},
                {"mqtts://[::1]:9000", "ssl://[::1]:9000", "mqtts://[::1]:9000"}};
    for (const Good &g : good) {
        BrokerAddress a = parseBrokerUrl(g.url);
        EXPECT_EQ(a.clientUri(), g.client);
        EXPECT_EQ(a.text(), g.shown);
    }
    struct Bad {
        const char *url, *why;
    } bad[] = {{"tcp://broker:1883", "give mqtt://"},
               {"broker:1883", "give mqtt://"},
               {"mqtt://user:secret@broker", "no user or password"},
               {"mqtt://broker/topic", "no path"},
               {"mqtt://", "host name is missing"},
               {"mqtt://bro ker", "is not a host name"},
               {"mqtt://broker:", "port \"\""},
               {"mqtt://broker:0", "1..65535"},
               {"mqtt://broker:65536", "1..65535"},
               {"mqtt://broker:12x", "1..65535"},
               {"mqtt://[::1", "lacks its ']'"},
               {"mqtt://[zz]:1", "not an IPv6"}};
    for (const Bad &b : bad) {
        try {
            parseBrokerUrl(b.url);
            ADD_FAILURE() << b.url << " was taken";
        } catch (const SettingsError &e) {
            EXPECT_NE(std::string(e.what()).find(b.why), std::string::npos) << b.url << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << "the password is shown";
        }
    }
}

TEST(PublishSettings, TopicLevelsHoldNoWildcardsOrSeparators) {
    EXPECT_EQ(topicLevel("SIM0001"), "SIM0001");
    EXPECT_EQ(topicLevel("a/b+c#d e"), "a%2Fb%2Bc%23d%20e");
    EXPECT_EQ(topicLevel(std::string("\x01\xff%", 3)), "%01%FF%25");
    EXPECT_EQ(Topics("lab-1", "A/B").fast(), "qolven/v1/lab-1/A%2FB/fast");
    EXPECT_EQ(siteProblem("lab-1.hall_2"), "");
    for (const char *bad : {"", "a/b", "a+", "#", "caf\xc3\xa9"}) EXPECT_NE(siteProblem(bad), "") << bad;
    EXPECT_NE(siteProblem(std::string(65, 'a')), "");
}

// A parameter the table lists as read-only, found in the table itself.
std::string readOnlyParameter() {
    for (int i = 0; i < qolven_parameter_count(); ++i)
        if (!(qolven_parameter_flags(i) & QOLVEN_PARAMETER_WRITABLE)) return qolven_parameter_name(i);
    return "";
}

TEST(PublishSettings, RefusedBeforeAnythingOpens) {
    Settings base;
    base.broker = parseBrokerUrl("mqtt://127.0.0.1");
    base.site = "lab";
    base.queueDir = "/tmp";
    checkSettings(base);
    std::string readOnly = readOnlyParameter();
    struct Case {
        std::function<void(Settings &)> change;
        std::string why;
    } cases[] = {
        {[](Settings &s) { s.allowed = {"decimal-point"}; }, "give --commands as well"},
        {[](Settings &s) { s.commands = true, s.allowed = {"no-such-parameter"}; }, "is no parameter"},
        {[&](Settings &s) { s.commands = true, s.allowed = {readOnly}; }, "cannot be written"},
        {[](Settings &s) { s.caFile = "/etc/hostname"; }, "give the broker as mqtts://"},
        {[](Settings &s) { s.broker.tls = true, s.certFile = "/etc/hostname"; }, "--cert and --key go together"},
        {[](Settings &s) { s.broker.tls = true, s.caFile = "/nonexistent/ca.pem"; }, "No such file"},
        {[](Settings &s) { s.broker.tls = true, s.caFile = "/tmp"; }, "is not a regular file"},
        {[](Settings &s) { s.password = "x"; }, "needs --user"},
        {[](Settings &s) { s.loadLimits = true, s.lowLimit = 5, s.highLimit = 5; }, "below the high limit"},
        {[](Settings &s) { s.site = "a/b"; }, "--site"},
    };
    for (Case &c : cases) {
        Settings s = base;
        c.change(s);
        try {
            checkSettings(s);
            ADD_FAILURE() << "taken; expected: " << c.why;
        } catch (const SettingsError &e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
}

TEST(PublishSettings, PasswordFileGivesItsFirstLine) {
    char path[] = "/tmp/qolven-password-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "s3cret\r\nsecond line\n", 20), 20);
    close(fd);
    EXPECT_EQ(readPasswordFile(path), "s3cret");
    FILE *f = std::fopen(path, "w");
    std::fputs("\nlater\n", f);
    std::fclose(f);
    EXPECT_THROW(readPasswordFile(path), SettingsError);
    unlink(path);
    EXPECT_THROW(readPasswordFile(path), SettingsError);
}

} // namespace
