// The in-process check of event streams against docs/events.schema.json gives the
// verdicts python3-jsonschema gives, line by line, on events of every kind that keep to
// the schema and on events that break each kind of rule it makes.
#include "support/event_schema.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace zelvora::e2e {
namespace {

using Json = nlohmann::json;

// A bare member without a comma, so that it can be placed between others.
constexpr const char* kTime = R"("time":"2026-12-18T10:00:00.000Z")";

// Adds the members that the events share, so a case spells out only its own. Given "event":"x" in
// its JSON form, it returns an object with schema 1, the fixed time and that event. Cases that
// break the schema number or the time cannot use it and are written out in full below.
std::string Event(std::string_view rest) {
  return std::string(R"({"schema":1,)") + kTime + "," + std::string(rest) + "}";
}

struct Line {
  std::string text;
  // The verdict meant by the schema, set by hand and not taken from either checker, so that a
  // mistake common to both would still show.
  bool valid;
};

// Both verdicts are taken on the same lines; `valid` is what the schema means.
const std::vector<Line>& Lines() {
  static const std::vector<Line> lines = {
      {Event(
           R"("event":"run_start","version":"1.0","profile":"almalinux-8-mn","resume":false,"steps":19)"),
       true},
      {Event(R"("event":"run_start","version":"1.0","profile":null,"resume":true,"steps":null)"),
       true},
      {Event(R"("event":"run_start","version":"","profile":null,"resume":true,"steps":null)"),
       false},
      {Event(R"("event":"run_start","version":"1","profile":null,"resume":true,"steps":0)"), false},
      {Event(R"("event":"run_start","version":"1","profile":null,"steps":3)"), false},
      {Event(R"("event":"prechecks","suite":"general","passed":false,"failures":["a","b"])"), true},
      {Event(R"("event":"prechecks","suite":"other","passed":true,"failures":[])"), false},
      {Event(R"("event":"prechecks","suite":"node","passed":true,"failures":[1])"), false},
      {Event(R"("event":"step_start","index":1,"steps":18,"name":"CreateDirectories")"), true},
      {Event(R"("event":"step_start","index":1.0,"steps":18,"name":"CreateDirectories")"), true},
      {Event(R"("event":"step_start","index":1.5,"steps":18,"name":"CreateDirectories")"), false},
      {Event(R"("event":"step_start","index":"1","steps":18,"name":"CreateDirectories")"), false},
      {Event(
           R"("event":"step_end","index":2,"steps":18,"name":"x","outcome":"done","duration_ms":null)"),
       true},
      {Event(
           R"("event":"step_end","index":2,"steps":18,"name":"x","outcome":"done","duration_ms":-1)"),
       false},
      {Event(
           R"("event":"step_end","index":2,"steps":18,"name":"x","outcome":"stopped","duration_ms":5)"),
       false},
      {Event(R"("event":"download","name":"f","bytes":0,"total":null,"rate":0)"), true},
      {Event(R"("event":"download","name":"f","bytes":0,"total":-3,"rate":0)"), false},
      {Event(
           R"("event":"run_end","outcome":"complete","exit_status":0,"steps":18,"failed_step":null,"failed_step_name":null,"message":null,"error_code":null,"resumable":false,"resume_command":null,"report":{"a":"b"})"),
       true},
      {Event(
           R"("event":"run_end","outcome":"complete","exit_status":0,"steps":18,"failed_step":null,"failed_step_name":null,"message":null,"error_code":null,"resumable":false,"resume_command":null)"),
       false},
      {Event(
           R"("event":"run_end","outcome":"complete","exit_status":1,"steps":18,"failed_step":null,"failed_step_name":null,"message":null,"error_code":null,"resumable":false,"resume_command":null,"report":{})"),
       false},
      {Event(
           R"("event":"run_end","outcome":"complete","exit_status":0,"steps":18,"failed_step":null,"failed_step_name":null,"message":null,"error_code":null,"resumable":false,"resume_command":null,"report":{"a":1})"),
       false},
      {Event(
           R"("event":"run_end","outcome":"failed","exit_status":1,"steps":18,"failed_step":3,"failed_step_name":"x","message":"m","error_code":"download","resumable":true,"resume_command":"zelvora-installer -resume")"),
       true},
      {Event(
           R"("event":"run_end","outcome":"failed","exit_status":1,"steps":18,"failed_step":3,"failed_step_name":"x","message":"m","error_code":"download","resumable":true,"resume_command":null)"),
       false},
      {Event(
           R"("event":"run_end","outcome":"failed","exit_status":1,"steps":18,"failed_step":3,"failed_step_name":"x","message":"m","error_code":"download","resumable":false,"resume_command":null,"report":{})"),
       false},
      {Event(
           R"("event":"run_end","outcome":"failed","exit_status":256,"steps":18,"failed_step":3,"failed_step_name":"x","message":"m","error_code":"other","resumable":false,"resume_command":null)"),
       false},
      {Event(
           R"("event":"run_end","outcome":"refused","exit_status":1,"steps":null,"failed_step":null,"failed_step_name":null,"message":"m","error_code":"no_such_code","resumable":false,"resume_command":null)"),
       false},
      {Event(
           R"("event":"finding","kind":"CHANGED","item":"file /etc/x","fact":"mode","expected":"0644","found":"0600","reason":null,"line":"CHANGED file /etc/x: mode expected 0644, found 0600")"),
       true},
      {Event(
           R"("event":"finding","kind":"GONE","item":"file /etc/x","fact":null,"expected":null,"found":null,"reason":null,"line":"x")"),
       false},
      {Event(
           R"("event":"verify_end","profile":"p","checked":3,"changed":0,"missing":0,"unchecked":0,"exit_status":0,"summary":"s")"),
       true},
      {Event(
           R"("event":"verify_end","profile":"p","checked":3,"changed":0,"missing":0,"unchecked":0,"exit_status":4,"summary":"s")"),
       false},
      {Event(R"("event":"something_else")"), false},
      {Event(R"("event":"step_start","index":1,"steps":18,"name":"\u00e9")"), true},
      {R"({"schema":2,"time":"2026-12-18T10:00:00.000Z","event":"step_start","index":1,"steps":1,"name":"x"})",
       false},
      {R"({"schema":1,"time":"2026-12-18 10:00:00","event":"step_start","index":1,"steps":1,"name":"x"})",
       false},
      {R"({"schema":1,"event":"step_start","index":1,"steps":1,"name":"x"})", false},
      {R"(["not", "an", "object"])", false},
      {R"({"schema":1,)", false},
  };
  return lines;
}

std::string Stream() {
  std::string stream;
  // The last line gets its line feed too. The final entry, a JSON object cut short, is therefore
  // faulted for its content and not for a missing line end.
  for (const Line& line : Lines()) stream += line.text + "\n";
  return stream;
}

// The numbers of the lines a checker faults ("line N: ...").
std::set<int> FaultedLines(const std::string& faults) {
  // A set, because a checker may report several faults for one line and only the line's verdict is
  // compared.
  std::set<int> numbers;
  std::istringstream in(faults);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("line ")) numbers.insert(std::stoi(line.substr(5)));
  }
  return numbers;
}

// Writes the stream to a temporary file, runs the Python validator on it in a child process and
// returns what that printed on both of its streams. Errors in starting the validator come back as
// text as well, so they end up in the failure message of the test.
std::string PythonFaults(const std::string& stream) {
  testing::TempDir dir;
  const std::string path = dir.WriteFile("events.jsonl", stream);
  const std::string script =
      std::string(ZELVORA_TEST_SOURCE_DIR) + "/e2e/support/validate_events.py";
  // The documented schema itself is used, not a copy kept for the tests, so a change to the
  // document is checked here at once.
  const std::string schema = std::string(ZELVORA_TEST_SOURCE_DIR) + "/../docs/events.schema.json";
  int out[2];
  // Close-on-exec applies to the two pipe descriptors but not to the copies dup2 makes, so the
  // validator starts with the pipe only as its standard output and error.
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe2 failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    // The strings behind these pointers were built before the fork, and the child has its own copy
    // of them, so it allocates nothing between fork and exec.
    const char* argv[] = {"/usr/bin/python3", script.c_str(), schema.c_str(), path.c_str(),
                          nullptr};
    ::execv(argv[0], const_cast<char**>(argv));
    // Reached only when execv fails. _exit leaves without running the exit handlers or flushing
    // the buffers that the child copied from the test process, which would otherwise print pending
    // test output twice.
    _exit(127);
  }
  ::close(out[1]);
  // Reading ends at end of file, which comes only when no write end is open any more. That is why
  // the parent has closed its own above; with it open, the loop would wait forever after the child
  // had exited.
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(out[0]);
  // The child is waited for only after its output has been read to the end. The other way round, a
  // validator with more output than the pipe holds would block on writing while the parent blocks
  // on waiting. The status is not looked at, since the printed lines carry the verdict.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

TEST(EventSchemaTest, GivesTheVerdictsOfTheSchemaLibraryLineByLine) {
  // Line numbers start at 1 and list indexes at 0, hence the 1 added below.
  std::set<int> meant;
  for (std::size_t i = 0; i < Lines().size(); ++i) {
    if (!Lines()[i].valid) meant.insert(static_cast<int>(i) + 1);
  }
  std::string ours;
  for (const std::string& fault : EventStreamFaults(DocumentedEventSchema(), Stream())) {
    ours += fault + "\n";
  }
  // Each checker is held against the intended verdicts and not against the other, so a failure
  // shows which of them is off. Equal sets mean that no faulty line was missed and no valid line
  // was faulted.
  EXPECT_EQ(FaultedLines(ours), meant) << ours;
  const std::string theirs = PythonFaults(Stream());
  EXPECT_EQ(FaultedLines(theirs), meant) << theirs;
}

TEST(EventSchemaTest, AStreamWithoutItsLastLineEndIsFaulted) {
  // This line is valid by itself, so the missing line feed is the only thing that can be faulted.
  const std::string line = Lines().front().text;
  EXPECT_TRUE(EventStreamFaults(DocumentedEventSchema(), line + "\n").empty());
  // This fault belongs to the stream and carries no "line N" prefix; FaultedLines would pass over
  // it, so the text is compared directly.
  EXPECT_EQ(EventStreamFaults(DocumentedEventSchema(), line),
            std::vector<std::string>{"the last line has no line end"});
}

TEST(EventSchemaTest, ASchemaWithAKeywordItDoesNotKnowIsRefused) {
  // A keyword that was skipped in silence would let events pass that the schema library faults, so
  // the constructor throws.
  EXPECT_THROW(EventSchema(Json::parse(R"({"type":"object","maxLength":3})")),
               std::invalid_argument);
  // The unknown keyword sits three levels down, inside allOf, properties and a member's own
  // schema, so the search has to go through nested schemas too.
  EXPECT_THROW(EventSchema(Json::parse(R"({"allOf":[{"properties":{"a":{"format":"date"}}}]})")),
               std::invalid_argument);
  // The counterpart: a small schema made of known keywords is accepted, so the refusals above are
  // due to the keywords and not to the schemas being incomplete.
  EXPECT_NO_THROW(EventSchema(Json::parse(R"({"type":"object","required":["a"]})")));
}

}  // namespace
}  // namespace zelvora::e2e
