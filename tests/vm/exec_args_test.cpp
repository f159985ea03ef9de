// Argument fetch: the slot map, kinds, range rules and the typed accessors.
#include <cstring>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "exec_fixture.h"
#include "engine/command_table.h"
#include "vm/command_args.h"
#include "vm/expression.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"
#include "vm/variables.h"

using vmtest::Code;
using vmtest::TestArg;
using vmtest::TestInstr;

namespace {

constexpr CommandId kCmd = kCmdUnknown16;  // an id without a handler, given parameters here

struct Fetch : vmtest::VmTest {
    const char* names[6] = {"num", "text", "raw", "other", "ruled", "num2"};
    uint8_t kinds[6] = {0, 1, 2, 3, 0, 0};
    uint8_t rules[6] = {0, 0, 0, 0, 0, 0};
    TaskRecord task{};
    vmtest::TestCodeFile file;
    void SetUp() override {
        VmTest::SetUp();
        g_cmdNames[kCmd] = "probe";
        g_cmdArgCount[kCmd] = 6;
        g_cmdArgNames[kCmd] = names;
        g_cmdArgKinds[kCmd] = kinds;
        g_cmdArgRules[kCmd] = rules;
        g_curTask = &task;
    }
    void TearDown() override {
        g_cmdNames[kCmd] = nullptr;
        g_cmdArgCount[kCmd] = 0;
        g_cmdArgNames[kCmd] = nullptr;
        g_cmdArgKinds[kCmd] = nullptr;
        g_cmdArgRules[kCmd] = nullptr;
        VmTest::TearDown();
    }
    // Fetches instruction pc of the program.
    bool Run(const std::vector<TestInstr>& program, int32_t pc = 0) {
        file.Build(program);
        vmtest::AttachTask(&task, file, pc);
        g_curInstr = pc;
        return FetchCommandArgs(kCmd);
    }
    static TestArg Arg(uint8_t param, Code code, uint8_t type = 1) {
        TestArg a;
        a.mParamId = param;
        a.mType = type;
        a.mCode = std::move(code);
        return a;
    }
};

TEST_F(Fetch, KindsAndSlots) {
    vmtest::DefineTestVar(1500, kVarInt, {4});
    const std::vector<TestInstr> program = {
        {kCmd, {Arg(1, Code().V(1500, '`').B(2).Close(), 3), Arg(0, Code().B(7).B(5).Op('*')),
                Arg(2, Code().B(9)), Arg(3, Code().Op('Q'))}},
        {kCmd, {Arg(1, Code().B(4), 3), Arg(5, Code().F(2.75), 2)}},
    };
    ASSERT_TRUE(Run(program));
    EXPECT_EQ(g_argCount, 4);
    EXPECT_EQ(ArgSlotOf(1), 1);
    EXPECT_EQ(ArgSlotOf(0), 2);
    EXPECT_EQ(ArgInt(0), 35);
    EXPECT_FALSE(ArgGiven(5));
    EXPECT_EQ(ArgInt(5, -9), -9);
    ArgTarget target;
    ASSERT_TRUE(ArgVarTarget(1, &target));
    EXPECT_EQ(target.mId, 1500u);
    EXPECT_EQ(target.mElement, 2);
    EXPECT_FALSE(ArgVarTarget(0, &target));  // 7 * 5 names no variable
    uint32_t len = 0;
    const uint8_t* raw = ArgRaw(2, &len);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(raw[0], 'B');
    EXPECT_EQ(LastErrorCode(), 0);  // kind 3 is mapped but never evaluated

    // The next instruction: parameters of the last one read as absent, and a
    // text parameter whose value is a number leaves its buffer as it was.
    std::strcpy(g_argStr[1], "kept");
    ASSERT_TRUE(Run(program, 1));
    EXPECT_FALSE(ArgGiven(0));
    EXPECT_FALSE(ArgGiven(2));
    EXPECT_FALSE(ArgGiven(3));
    EXPECT_EQ(ArgInt(5), 2);  // a real truncated for a number parameter
    EXPECT_STREQ(ArgText(1), "kept");
}

TEST_F(Fetch, ParameterIdsBeyondTheListAreMappedOnly) {
    const std::vector<TestInstr> program = {{kCmd, {Arg(200, Code().Op('Q')), Arg(6, Code().Op('Q'))}}};
    ASSERT_TRUE(Run(program));
    EXPECT_EQ(ArgSlotOf(200), 1);
    EXPECT_EQ(ArgSlotOf(6), 2);
    EXPECT_EQ(LastErrorCode(), 0);
}

TEST_F(Fetch, RangeRules) {
    struct Case {
        uint8_t rule;
        int64_t value;
        int error;  // 0: accepted
    };
    const Case cases[] = {
        {1, 0, 0}, {1, -1, 101010}, {1, 4294967297LL, 0}, {2, 1, 0}, {2, 0, 101010},
        {3, 4294967297LL, 0}, {3, -1, 101000}, {3, 2, 101000}, {4, 2, 0}, {5, 4, 101000},
        {6, 0, 101000}, {6, 3, 0}, {7, 4, 0}, {8, 9, 101000}, {9, 0, 101000}, {10, 15, 0},
        {11, 19, 101000}, {12, 256, 0}, {13, 0, 101000}, {14, 513, 101000}, {15, 1024, 0},
        {16, 1025, 101000}, {17, 127, 101000}, {17, 128, 0}, {18, 2048, 0}, {19, 0, 101000},
        {20, 8193, 101000}, {21, 8192, 0}, {22, 15, 101000}, {23, 128, 0},
        {24, -1, 0}, {24, 0xFFFFFF, 0}, {24, 0x1000000, 101020}, {24, -2, 101020},
        {25, -1, 101030}, {25, 0xFFFFFF, 0},
        {26, 639, 0}, {26, 640, 101000}, {26, -1, 101000}, {27, 479, 0}, {27, 480, 101000},
        {28, -1, 101220}, {28, 4, 101210}, {28, 3, 0}, {28, 0, 0},
    };
    g_gameSizeHook = [](int32_t& w, int32_t& h) {
        w = 640;
        h = 480;
    };
    for (const Case& c : cases) {
        g_quitFlag.store(0);
        ResetErrorStateForTests();
        rules[4] = c.rule;
        const std::vector<TestInstr> program = {{kCmd, {Arg(4, Code().L(c.value)), Arg(0, Code().B(1))}}};
        EXPECT_EQ(Run(program), !c.error) << int(c.rule) << " " << c.value;
        EXPECT_EQ(LastErrorCode(), c.error) << int(c.rule) << " " << c.value;
        // The first violation stops the fetch: later slots stay unfilled.
        EXPECT_EQ(ArgGiven(0), c.error == 0) << int(c.rule);
    }
    // The report names the command and parameter and gives value and bounds.
    const int32_t savedCount = g_errorCodeCount;
    g_errorCodes[g_errorCodeCount] = 101000;
    g_errorTexts[g_errorCodeCount++] = "%s.%s=%d (%d-%d)";
    g_quitFlag.store(0);
    rules[4] = 26;
    Run({{kCmd, {Arg(4, Code().I(640))}}});
    EXPECT_NE(LastErrorMessage().find("probe.ruled=640 (0-639)"), std::string::npos) << LastErrorMessage();
    g_errorCodeCount = savedCount;
}

TEST_F(Fetch, RulesLeaveOtherKindsAlone) {
    rules[1] = 2;  // a rule on a text parameter has no number to test
    const std::vector<TestInstr> program = {{kCmd, {Arg(1, Code().M("x"), 3)}}};
    EXPECT_TRUE(Run(program));
    EXPECT_STREQ(ArgText(1), "x");
}

TEST_F(Fetch, TooManyRecordsAreRefused) {
    std::vector<TestArg> args;
    for (int i = 0; i < kArgSlots; ++i) args.push_back(Arg(0, Code().B(1)));
    EXPECT_FALSE(Run({{kCmd, args}}));
    EXPECT_EQ(LastErrorCode(), 900050);
}

TEST_F(Fetch, GosubFetchEvaluatesTextsAsType3) {
    kinds[1] = 1;
    // Type code 2 would give the real-arithmetic text "3.000000".
    const std::vector<TestInstr> program = {{kCmd, {Arg(1, Code().B(1).B(2).Op('+').Op('s'), 4)}}};
    file.Build(program);
    vmtest::AttachTask(&task, file, 0);
    g_curInstr = 0;
    ASSERT_TRUE(FetchGosubArgs(kCmd));
    EXPECT_STREQ(ArgText(1), "3");
    ASSERT_TRUE(FetchCommandArgs(kCmd));
    EXPECT_STREQ(ArgText(1), "3.000000");
}

TEST_F(Fetch, HandlersRefuseInstructionsWithoutTheRecordsTheyRead) {
    InstallCommandHandlers();
    struct Case {
        uint8_t cmd;
        std::vector<TestArg> args;
        int error;
    };
    const Case cases[] = {
        {42, {}, 108180},                                  // goto without its label
        {44, {Arg(0, Code().B(1))}, 900050},              // IF without target and block end
        {53, {Arg(0, Code().H(1500))}, 101150},           // assignment without a value
        {53, {Arg(0, Code().B(4)), Arg(1, Code().B(1))}, 101150},  // a target naming no variable
        {55, {Arg(0, Code().B(2))}, 900050},              // LOOP without its exit
        {11, {Arg(0, Code().B(0))}, 101300},              // ELSEIF outside an IF
        {45, {}, 101300},
        {48, {}, 101300},
        {58, {}, 108120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.cmd));
        g_quitFlag.store(0);
        ResetErrorStateForTests();
        file.Build({{c.cmd, c.args}});
        vmtest::AttachTask(&task, file, 0);
        g_curInstr = 0;
        task.mPc = 1;
        EXPECT_EQ(g_cmdHandlers[c.cmd](), 255);
        EXPECT_EQ(LastErrorCode(), c.error);
    }
}

}  // namespace
