// System tests of the Quellmar binary against a fake sway (fake_sway.h)
// that answers as a broken or hostile sway might.
//
//   fake_sway_tests --quellmar PATH [GoogleTest flags]
#include "fake_sway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "test_options.h"
#include "x11_fixture.h"

namespace {

std::string gQuellmar;
// "yes" when the command runs under an emulator (qemu-user), some ten
// times slower than the binary runs on its own machine.
std::string gUnderEmulator;

// How long the command waits for sway at most, and how much longer a run
// may take: starting the program, and the sanitizer build's own work.
constexpr long kExchangeMs = 5000;
// Added to kExchangeMs this makes the limit 6000 ms, which every run must stay under, those that
// succeed as well as those that run into the deadline.
constexpr long kGraceMs = 1000;

// A tree nested far deeper than any sway's.
std::string DeepTree(int depth) {
    // Well-formed at every depth: 2 gives one object within the nodes of another, closed by
    // "]}]}". So a refusal comes from the nesting and not from broken JSON. The id 1 repeats at
    // each level, yet the case expects the tree to be unreadable, not a container named twice.
    return RepeatBytes(R"({"id": 1, "type": "con", "nodes": [)", static_cast<std::size_t>(depth)) +
           RepeatBytes("]}", static_cast<std::size_t>(depth));
}

// Close events for ids `first` on, as many as `count`.
std::string CloseEvents(std::int64_t first, std::size_t count) {
    std::string events;
    for (std::size_t index = 0; index < count; ++index) {
        // The ids run without gaps: first 1000000 and count 300000 end at 1299999, clear of the
        // ids 100 to 10099 of the large tree, so none of these events closes a window that the
        // case looks for.
        events += MakeSwayWindowEvent("close", first + static_cast<std::int64_t>(index), "Gone");
    }
    return events;
}

// A fake sway for the span of a test case.
struct FakeSwaySession {
    // Must stay declared before `ready`: members are initialised in this order, and the
    // initialiser of `ready` already fills `fake`.
    FakeSway fake;
    bool ready;
    explicit FakeSwaySession(const FakeSwayBehaviour& behaviour)
        : ready(StartFakeSway(fake, behaviour)) {}
    // Runs also when the start failed, since stopping is due either way; a failed ASSERT in the
    // test thus still cleans up both fakes.
    ~FakeSwaySession() { StopFakeSway(fake); }
};

// The windows of most cases, with "Target" twice: the first match is 11.
const std::vector<FakeView> kViews = {
    {10, "Other"}, {11, "Target"}, {12, "Elsewhere"}, {13, "Target"}};

// One run of the command against a fake sway.
ProgramRun RunAgainst(const FakeSway& fake, const std::string& pattern, bool forced) {
    std::vector<std::string> environment = FakeSwayEnvironment(fake);
    // Without the variable the command picks its route itself, which changes both the wording of
    // its errors and whether other routes follow.
    if (forced) {
        environment.push_back("QUELLMAR_DESKTOP=sway");
    }
    return RunProgram({gQuellmar, pattern}, environment, 30);
}

// FocusOf(11) gives "[con_id=11] focus", compared byte for byte with what the fake received, so a
// change in how the command words its focus request must be made here too.
std::string FocusOf(std::int64_t id) {
    return "[con_id=" + std::to_string(id) + "] focus";
}

// The case that measures the command's speed on a large volume.
constexpr const char* kVolumeCase =
    "300,000 close events before a tree of 10,000 windows of 1.6 kB";

TEST(FakeSway, EveryRunEndsInTimeAndABrokenPeerGetsOneLine) {
    const std::string tree = FrameSwayMessage(kSwayGetTree, MakeSwayTree(kViews));
    const std::string answer = SwaySubscribed() + tree;
    const std::string events = RepeatBytes(MakeSwayWindowEvent("title", 99, "Somewhere else"), 500);
    std::vector<FakeView> many;
    for (std::int64_t id = 100; id < 10100; ++id) {
        many.push_back({id, id == 10099 ? "Last of many" : "Window " + std::to_string(id)});
    }
    struct Case {
        const char* name;
        FakeSwayBehaviour behaviour;
        std::string pattern;
        int status;
        // The start of the one line on standard error ("" for none): after
        // "Quellmar: QUELLMAR_DESKTOP=sway: " when `forced`.
        std::string line;
        // The line comes from the walk, with no mention of the variable.
        bool fromWalk;
        // The container the one focus command names; 0: no command.
        std::int64_t focused;
    };
    const std::string broken = "sway's IPC socket (SWAYSOCK) ";
    const Case cases[] = {
        {"answers at once",
         {answer, 0, 0, FakeStays, "", FocusSucceeds},
         "Target",
         0,
         "",
         false,
         11},
        {"no match", {answer, 0, 0, FakeStays, "", FocusSucceeds}, "Nothing", 1, "", false, 0},
        {"trickled, each piece once the one before is read",
         {answer, 8, 0, FakeStays, "", FocusSucceeds},
         "Target",
         0,
         "",
         false,
         11},
        // A byte each 40 ms: the answer's 733 bytes take half a minute,
        // and only longer on a busy machine, far beyond the deadline.
        {"trickled past the deadline",
         {answer, 1, 40, FakeStays, "", FocusSucceeds},
         "Target",
         1,
         broken + "sent no reply to get_tree within 5 s (",
         false,
         0},
        {"cut off in the tree",
         {SwaySubscribed() + tree.substr(0, tree.size() / 2), 0, 0, FakeCloses, "", FocusSucceeds},
         "Target",
         1,
         broken + "closed before its reply to get_tree (",
         false,
         0},
        {"cut off before any reply",
         {"", 0, 0, FakeCloses, "", FocusSucceeds},
         "Target",
         1,
         broken + "closed before its reply to the subscription to window events (",
         false,
         0},
        {"events without end before the tree",
         {SwaySubscribed(), 0, 0, FakeFloods, events, FocusSucceeds},
         "Target",
         1,
         broken + "sent no reply to get_tree within 5 s (",
         false,
         0},
        {"events without end after the tree, the focus command unanswered",
         {answer, 0, 0, FakeFloods, events, FocusUnanswered},
         "Target",
         0,
         "",
         false,
         11},
        {"focus command unanswered",
         {answer, 0, 0, FakeStays, "", FocusUnanswered},
         "Target",
         0,
         "",
         false,
         11},
        {"focus command declined",
         {answer, 0, 0, FakeStays, "", FocusDeclined},
         "Target",
         0,
         "",
         false,
         11},
        {"wrong magic",
         {FrameSwayMessage(kSwaySubscribe, R"({"success": true})", "i3-ipX") + tree, 0, 0,
          FakeStays, "", FocusSucceeds},
         "Target",
         1,
         broken + "sent bytes that are no IPC message",
         false,
         0},
        {"wrong type",
         {SwaySubscribed() + FrameSwayMessage(7, MakeSwayTree(kViews)), 0, 0, FakeStays, "",
          FocusSucceeds},
         "Target",
         1,
         broken + "answered get_tree with a reply of type 7, not 4",
         false,
         0},
        {"length shorter than the tree",
         {SwaySubscribed() + FrameSwayMessageAnnouncing(
                                 kSwayGetTree,
                                 static_cast<std::uint32_t>(MakeSwayTree(kViews).size() - 9),
                                 MakeSwayTree(kViews)),
          0, 0, FakeStays, "", FocusSucceeds},
         "Target",
         1,
         broken + "sent a tree that cannot be read",
         false,
         0},
        {"length longer than the tree",
         {SwaySubscribed() + FrameSwayMessageAnnouncing(
                                 kSwayGetTree,
                                 static_cast<std::uint32_t>(MakeSwayTree(kViews).size() + 999),
                                 MakeSwayTree(kViews)),
          0, 0, FakeStays, "", FocusSucceeds},
         "Target",
         1,
         broken + "sent no reply to get_tree within 5 s (",
         false,
         0},
        {"a reply announced as 1 GiB, streamed",
         {SwaySubscribed() + FrameSwayMessageAnnouncing(kSwayGetTree, 1u << 30, ""), 0, 0,
          FakeFloods, std::string(65536, ' '), FocusSucceeds},
         "Target",
         1,
         broken + "announced a message of 1073741824 bytes, more than the 64 MiB",
         false,
         0},
        {"deeply nested",
         {SwaySubscribed() + FrameSwayMessage(kSwayGetTree, DeepTree(100000)), 0, 0, FakeStays, "",
          FocusSucceeds},
         "Target",
         1,
         broken + "sent a tree that cannot be read",
         false,
         0},
        {"malformed event before the tree",
         {SwaySubscribed() +
              FrameSwayMessage(kSwayWindowEvent, R"({"change": "close", "container": {)") + tree,
          0, 0, FakeStays, "", FocusSucceeds},
         "Target",
         1,
         broken + "sent a window event that cannot be read",
         false,
         0},
        {"malformed event during the walk",
         {answer + FrameSwayMessage(kSwayWindowEvent, R"({"change": "title"})"), 0, 0, FakeStays,
          "", FocusSucceeds},
         "Target",
         1,
         broken + "sent a window event that cannot be read",
         true,
         0},
        {"reply when none was due",
         {answer + tree, 0, 0, FakeStays, "", FocusSucceeds},
         "Target",
         1,
         broken + "sent a reply of type 4 when none was due",
         true,
         0},
        {"subscription refused",
         {FrameSwayMessage(kSwaySubscribe, R"({"success": false})") + tree, 0, 0, FakeStays, "",
          FocusSucceeds},
         "Target",
         1,
         broken + "refused the subscription to window events",
         false,
         0},
        {"one container id twice",
         {SwaySubscribed() +
              FrameSwayMessage(kSwayGetTree,
                               MakeSwayTree({{10, "Decoy"}, {11, "Target"}, {10, "Target"}})),
          0, 0, FakeStays, "", FocusSucceeds},
         "Target",
         1,
         broken + "sent a tree that names container 10 twice",
         false,
         0},
        {"retitled during the walk",
         {answer + MakeSwayWindowEvent("title", 11, "Renamed"), 0, 0, FakeStays, "", FocusSucceeds},
         "Target",
         0,
         "",
         false,
         13},
        {"closed during the walk",
         {answer + MakeSwayWindowEvent("close", 11, "Target"), 0, 0, FakeStays, "", FocusSucceeds},
         "Target",
         0,
         "",
         false,
         13},
        {kVolumeCase,
         {SwaySubscribed() + CloseEvents(1000000, 300000) +
              FrameSwayMessage(kSwayGetTree, MakeSwayTree(many, 1500)),
          0, 0, FakeStays, "", FocusSucceeds},
         "Last of many",
         0,
         "",
         false,
         10099},
    };
    for (const Case& test : cases) {
        if (gUnderEmulator == "yes" && test.name == std::string(kVolumeCase)) {
            // Its bound is the binary's own speed, which an emulator's is not.
            std::printf("[ skipped ] %s: the command runs under an emulator\n", kVolumeCase);
            continue;
        }
        // Once with the route forced, for its own line, and once chosen as
        // the first route, after which the others are tried; the two at
        // the same time, each against a fake of its own.
        FakeSwaySession forcedFake(test.behaviour);
        FakeSwaySession chosenFake(test.behaviour);
        ASSERT_TRUE(forcedFake.ready && chosenFake.ready);
        ProgramRun forcedRun;
        std::thread forcedThread([&forcedRun, &forcedFake, &test] {
            forcedRun = RunAgainst(forcedFake.fake, test.pattern, true);
        });
        ProgramRun chosenRun = RunAgainst(chosenFake.fake, test.pattern, false);
        forcedThread.join();
        for (bool forced : {true, false}) {
            SCOPED_TRACE(std::string(test.name) + (forced ? ", forced" : ", chosen"));
            const ProgramRun& run = forced ? forcedRun : chosenRun;
            EXPECT_TRUE(run.exited);
            EXPECT_EQ(test.status, run.status) << run.err;
            EXPECT_EQ("", run.out);
            EXPECT_LT(run.seconds * 1000, kExchangeMs + kGraceMs);
            if (test.line.empty()) {
                EXPECT_EQ("", run.err);
            } else {
                EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
                if (forced || test.fromWalk) {
                    std::string prefix =
                        test.fromWalk ? "Quellmar: " : "Quellmar: QUELLMAR_DESKTOP=sway: ";
                    EXPECT_EQ(0u, run.err.find(prefix + test.line)) << run.err;
                }
            }
            std::vector<std::string> expected;
            if (test.focused != 0) {
                expected.push_back(FocusOf(test.focused));
            }
            EXPECT_EQ(expected, FakeSwayCommands(forced ? forcedFake.fake : chosenFake.fake));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!ReadTestOptions(argc, argv,
                         {{"--quellmar", "PATH", &gQuellmar, true},
                          {"--under-emulator", "yes|no", &gUnderEmulator, false}})) {
        return 2;
    }
    return RUN_ALL_TESTS();
}
