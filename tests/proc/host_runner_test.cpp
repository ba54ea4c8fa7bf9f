/*
 * Runs short shell scripts as real child processes through HostRunner and checks output, exit
 * code, error text and log. The fixture's helpers build the command and policy for one kind of
 * run, and the tests mostly differ in the script. Messages are compared to the letter, so a change
 * of wording shows up here. Whatever needs another identity for the child is skipped without root.
 * Tests that alter the environment, log level or current directory put them back, because later
 * tests share the process. The end covers program lookup and holds RecordingRunner to HostRunner's
 * words.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/gotext.h"
#include "logger/logger.h"
#include "proc/child_process.h"
#include "proc/runner.h"
#include "support/recording_runner.h"
#include "support/temp_dir.h"

namespace zelvora::proc {
namespace {

using namespace std::chrono_literals;
using zelvora::testing::ReadFile;
using zelvora::testing::TempDir;

class HostRunnerTest : public ::testing::Test {
 protected:
  // A captured run as most commands are described.
  Result<std::string> Exec(std::string name, std::vector<std::string> args,
                           Context::Clock::duration limit = kTimeLimit) {
    // Policy fields left out keep their defaults; the tests rely on these being captured output
    // and the wording with double quotes.
    return HostRunner()
        .Run({.program = std::move(name), .args = std::move(args)}, {.limit = limit})
        .output;
  }
  // The database tools' run: root's credentials, its own limit and wording.
  RunResult ExecCode(std::string name, std::vector<std::string> args,
                     Context::Clock::duration limit = kRootRunTimeLimit) {
    // Returns the whole RunResult rather than just the output, since callers check exit_code too.
    return HostRunner().Run({.program = std::move(name), .args = std::move(args)},
                            {.limit = limit,
                             .credentials = RootCredentials{},
                             .wording = FailureWording::kDatabaseTool});
  }
  // The same, unlogged, with secret arguments: all of them, or the values given.
  Result<std::string> ExecNoLog(std::string name, std::vector<std::string> args,
                                std::vector<std::string> secret_values = {},
                                Context::Clock::duration limit = kRootRunTimeLimit) {
    // An empty list means that every argument is secret, not that none is; naming values narrows
    // the masking to those.
    const Secrets secrets = secret_values.empty() ? Secrets::kAllArguments : Secrets::kValues;
    return HostRunner()
        .Run({.program = std::move(name), .args = std::move(args)},
             {.limit = limit,
              .logged = false,
              .secrets = secrets,
              .secret_values = std::move(secret_values),
              .credentials = RootCredentials{},
              .wording = FailureWording::kDatabaseTool})
        .output;
  }
  // A streamed run whose lines go to `line`.
  Status Execute(const Context& ctx, std::vector<std::string> env, std::string name,
                 std::vector<std::string> args, const LineHandler& line) {
    auto ran =
        HostRunner(line)
            .Run({.program = std::move(name), .args = std::move(args), .env = std::move(env)},
                 {.context = ctx, .output = Output::kStreamed})
            .output;
    // Passes the runner's error on unchanged, as the tests compare its full text.
    if (!ran) return Fail(ran.error());
    EXPECT_EQ(*ran, "") << "a streamed run returns nothing";
    return {};
  }
  // A program opened beforehand, run from its descriptor.
  Result<std::string> ExecOpened(int fd, std::string path, std::vector<std::string> args) {
    // The program is taken from the descriptor; the path serves as its name in argv[0], the log
    // and messages.
    return HostRunner()
        .Run({.program = std::move(path), .program_fd = fd, .args = std::move(args)})
        .output;
  }

  // Writes an executable shell script and returns its path.
  std::string Script(std::string_view name, std::string_view body) {
    const std::string path = dir_.WriteFile(name, "#!/bin/sh\n" + std::string(body) + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // The test framework builds a new fixture object for each test, so scripts of different tests
  // may share a name such as "slow" or "fails".
  TempDir dir_;
};

TEST_F(HostRunnerTest, ReturnsStandardOutputUntouched) {
  // Writes to both streams, to show that standard error does not leak into the result and that the
  // final line feed is kept.
  const std::string prog = Script("p", "printf 'one\\ntwo\\n'; echo noise >&2");
  auto out = Exec(prog, {});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "one\ntwo\n");
}

TEST_F(HostRunnerTest, ArgumentsReachTheProgramUnchanged) {
  // printf repeats its format for each argument, so the brackets show where one ends and the next
  // begins. A shell in between would expand * and $HOME, and the empty last argument must still
  // arrive as [].
  const std::string prog = Script("args", "printf '[%s]' \"$@\"");
  auto out = Exec(prog, {"a b", "\"q\"", "*", "$HOME", ""});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "[a b][\"q\"][*][$HOME][]");
}

TEST_F(HostRunnerTest, StandardInputIsTheNullDevice) {
  // cat sees the end of its input at once and the script goes on to print "end"; with an inherited
  // terminal it would sit waiting for a key.
  const std::string prog = Script("cat", "cat; echo end");
  auto out = Exec(prog, {});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "end\n");
}

// A session of its own, without a terminal: a hang-up or a key typed at the
// installer's terminal does not reach the program.
TEST_F(HostRunnerTest, ChildRunsInASessionOfItsOwn) {
  // The equals signs suppress ps's header, which leaves three numbers: session, process group, and
  // the script's own process id.
  const std::string prog = Script("session", "ps -o sid=,pgid= -p $$; echo $$");
  auto out = Exec(prog, {});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  std::istringstream in(*out);
  long sid = 0, pgid = 0, pid = 0;
  in >> sid >> pgid >> pid;
  // The leader of a new session has a process id equal to both its session id and its group id.
  EXPECT_EQ(sid, pid);
  EXPECT_EQ(pgid, pid);
  EXPECT_NE(sid, static_cast<long>(::getsid(0)));
}

TEST_F(HostRunnerTest, ChildInheritsOnlyItsStandardStreams) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(leaked, 0);
  const std::string prog = Script("fds", "ls /proc/self/fd");
  auto out = Exec(prog, {});
  ::close(leaked);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  // 0-2, and the descriptor ls opens to read the directory.
  EXPECT_EQ(*out, "0\n1\n2\n3\n");
}

TEST_F(HostRunnerTest, FailureMessagesQuoteBothStreams) {
  const std::string exits = Script("exit3", "echo out; echo err >&2; exit 3");
  const std::string killed = Script("killed", "echo out; kill -9 $$");
  // A script without the execute bit: it exists, so starting it fails for lack of permission and
  // not because nothing was found.
  const std::string plain = dir_.WriteFile("plain", "#!/bin/sh\n");
  ::chmod(plain.c_str(), 0644);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  // A bare name is searched for first and fails with "exec:", while a name with a slash goes
  // straight to the start and fails with "fork/exec". Programs that did not start report empty
  // streams in the same frame. Without arguments a blank remains after the program's name.
  const Case cases[] = {
      {exits,
       {"x"},
       "failed \"" + exits +
           " x\" with stdErr: \"err\\n\", stdOut: \"out\\n\", exitStatus: exit status 3"},
      {killed,
       {},
       "failed \"" + killed +
           " \" with stdErr: \"\", stdOut: \"out\\n\", exitStatus: signal: killed"},
      {"zelvora-no-such-program",
       {"a"},
       "failed \"zelvora-no-such-program a\" with stdErr: \"\", stdOut: \"\", exitStatus: exec: "
       "\"zelvora-no-such-program\": executable file not found in $PATH"},
      {plain,
       {},
       "failed \"" + plain + " \" with stdErr: \"\", stdOut: \"\", exitStatus: fork/exec " + plain +
           ": permission denied"},
      {dir_.Join("missing"),
       {},
       "failed \"" + dir_.Join("missing") +
           " \" with stdErr: \"\", stdOut: \"\", exitStatus: "
           "fork/exec " +
           dir_.Join("missing") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Exec(c.name, c.args);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), c.message);
  }
}

// An opened program runs from its descriptor: what is put at its path after it
// was opened never runs, while the path stands for it in argv[0], the log and
// messages. A script's interpreter reads it by the name of the installer's
// descriptor; neither a binary nor a script nor what a script starts inherits
// a descriptor of it.
TEST_F(HostRunnerTest, OpenedProgramRunsFromItsDescriptor) {
  const std::string ls = dir_.Join("ls-copy");
  std::filesystem::copy_file("/bin/ls", ls);
  ASSERT_EQ(::chmod(ls.c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    std::string want;
  };
  // The third and fourth rows list open descriptors: 0 to 2 are the standard streams and 3 is the
  // one ls opens for the directory, so a 4 would mean that the program's descriptor had leaked.
  const Case cases[] = {
      {"script",
       Script("script", "printf '[%s]' \"$@\" \"$ZELVORA_OPENED\""),
       {"a b", ""},
       "[a b][][inherited]"},
      {"script given the installer's descriptor path",
       Script("dollar0", "echo \"$0\""),
       {},
       fmt::format("/proc/{}/fd/", ::getpid())},
      {"script's children, without the descriptor",
       Script("fds", "ls /proc/self/fd"),
       {},
       "0\n1\n2\n3\n"},
      {"binary, without the descriptor", ls, {"/proc/self/fd"}, "0\n1\n2\n3\n"},
  };
  ::setenv("ZELVORA_OPENED", "inherited", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Whatever takes the name now is not what runs.
    const std::string other = Script("other", "echo swapped");
    // The rename puts another file at the path, while fd still refers to the one opened before. A
    // runner that went by the path would print "swapped".
    ASSERT_EQ(::rename(other.c_str(), c.path.c_str()), 0);
    auto out = ExecOpened(fd, c.path, c.args);
    // The runner must not clear close-on-exec on the caller's descriptor to let the interpreter
    // read the script, or other children started meanwhile could inherit it.
    EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << "the caller's descriptor is left as it was";
    ::close(fd);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    // A prefix test, because the script that prints $0 ends with a descriptor number that is not
    // known in advance.
    EXPECT_TRUE(out->starts_with(c.want)) << *out;
    // The log names the path given by the caller, not the /proc name under which the interpreter
    // read the script.
    const std::string logged =
        "msg=" + gotext::Quote("Start executing: " + CommandText(c.path, c.args)) + "\n";
    EXPECT_NE(ReadFile(logger::Get().log_file_path).find(logged), std::string::npos) << logged;
  }
  ::unsetenv("ZELVORA_OPENED");

  const std::string plain = dir_.WriteFile("plain", "#!/bin/sh\n");
  const int fd = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
  // Nothing needs to exist at the path shown: the error comes from the opened file, which has no
  // execute bit, yet the message names the path. The single empty argument accounts for the blank
  // after "update".
  auto out = ExecOpened(fd, "/usr/local/shown/update", {""});
  ::close(fd);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(),
            "failed \"/usr/local/shown/update \" with stdErr: \"\", stdOut: \"\", exitStatus: "
            "fork/exec /usr/local/shown/update: permission denied");
}

TEST_F(HostRunnerTest, TimeLimitKillsTheChild) {
  // exec turns the shell itself into sleep, so killing the child also ends the sleep and closes
  // the pipes. Both lines are written first, to show that a timeout still reports partial output.
  const std::string prog = Script("slow", "echo started; echo warn >&2; exec sleep 30");
  const auto begin = std::chrono::steady_clock::now();
  auto out = Exec(prog, {"a"}, 1s);
  // Well above the limit of 1 s to allow for a loaded machine, and well below the 30 s the program
  // would take by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(),
            "command \"" + prog + " a\" timed out, stdErr: \"warn\\n\", stdOut: \"started\\n\"");
  // Callers can recognise a timeout by its kind, without looking at the text.
  EXPECT_TRUE(out.error().Is(ErrorKind::kTimeout));
}

TEST_F(HostRunnerTest, ExecCodeExitCodes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the child's credentials";
  const std::string ok = Script("ok", "echo fine");
  const std::string two = Script("two", "echo o; echo e >&2; exit 2");
  const std::string killed = Script("killed", "kill -9 $$");
  struct Case {
    std::string name;
    int exit_code;
    std::string output_or_message;
  };
  // The exit code is -1 when there is no exit status to give, either because a signal ended the
  // child or because it did not start. This wording uses single quotes and leaves line feeds as
  // they are, where the other one writes \n.
  const Case cases[] = {
      {ok, 0, "fine\n"},
      {two, 2,
       "failed '" + two + " ' with stdErr: 'e\n', stdOut: 'o\n', exitStatus: 'exit status 2'"},
      {killed, -1,
       "failed '" + killed + " ' with stdErr: '', stdOut: '', exitStatus: 'signal: killed'"},
      {"zelvora-no-such-program", -1,
       "failed 'zelvora-no-such-program ' with stdErr: '', stdOut: '', exitStatus: 'exec: "
       "\"zelvora-no-such-program\": executable file not found in $PATH'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = ExecCode(c.name, {});
    EXPECT_EQ(result.exit_code, c.exit_code);
    if (c.exit_code == 0) {
      ASSERT_TRUE(result.output.has_value()) << result.output.error().message();
      EXPECT_EQ(*result.output, c.output_or_message);
    } else {
      ASSERT_FALSE(result.output.has_value());
      EXPECT_EQ(result.output.error().message(), c.output_or_message);
    }
  }
}

TEST_F(HostRunnerTest, ExecCodeRunsAsRootWithoutSupplementaryGroups) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the child's credentials";
  // id -G lists all groups, so a lone 0 shows that no supplementary group of the parent was
  // carried over.
  const std::string prog = Script("ids", "id -u; id -g; id -G");
  RunResult result = ExecCode(prog, {});
  ASSERT_TRUE(result.output.has_value()) << result.output.error().message();
  EXPECT_EQ(*result.output, "0\n0\n0\n");
}

// Code an account may change runs with that account's rights: its ids and
// groups, its home, an environment of its own and the system's search path,
// nothing of the installer's.
TEST_F(HostRunnerTest, AccountRunsWithItsOwnIdsHomeAndEnvironment) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the child's credentials";
  TempDir home;
  // Mode 0755 lets an account that does not own the directory enter it, which it must do to work
  // there.
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  // The extra group 100 shows that the supplementary groups come from this record and are not
  // simply emptied, as they are for root.
  const Account account{.name = "nobody",
                        .uid = 65534,
                        .gid = 65534,
                        .groups = {65534, 100},
                        .home = home.path(),
                        .shell = "/sbin/nologin"};
  const std::string own_tool = Script("zelvora-own-tool", "echo ran");
  // Kept so that PATH can be restored. Until then it starts with the test's directory, where
  // zelvora-own-tool would be found if the lookup used the installer's PATH.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_.path() + ":" + path).c_str(), 1);
  ::setenv("ZELVORA_ROOTS_SECRET", "not for the account", 1);
  struct Case {
    const char* name;
    Command command;
    std::string want;  // standard output, or the failure
    Output output = Output::kCaptured;
  };
  // The environment row compares the complete output of env, so one inherited variable, such as
  // ZELVORA_ROOTS_SECRET, would break it. Entries of the command win over the account's:
  // HOME=/elsewhere replaces the account's home and appears once, in the place of the command's
  // entry.
  const Case cases[] = {
      {"user", {.program = "id", .args = {"-u"}}, "65534\n"},
      {"groups", {.program = "id", .args = {"-G"}}, "65534 100\n"},
      {"working directory", {.program = "pwd"}, home.path() + "\n"},
      {"environment",
       {.program = "env", .env = {"EXTRA=x", "HOME=/elsewhere"}},
       "USER=nobody\nLOGNAME=nobody\nSHELL=/sbin/nologin\nPATH=" + std::string(kAccountSearchPath) +
           "\nEXTRA=x\nHOME=/elsewhere\n"},
      {"program along the installer's own search path",
       {.program = "zelvora-own-tool"},
       "failed \"zelvora-own-tool \" with stdErr: \"\", stdOut: \"\", exitStatus: exec: "
       "\"zelvora-own-tool\": executable file not found in $PATH"},
      {"streamed", {.program = "id", .args = {"-u"}}, "[65534]", Output::kStreamed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string lines;
    const RunResult run = HostRunner([&lines](std::string_view line) {
                            lines += fmt::format("[{}]", line);
                          }).Run(c.command, {.output = c.output, .credentials = account});
    // A captured run has output but no lines and a streamed one has lines but no output, so
    // joining them fits both kinds: "65534\n" for the first, "[65534]" for the second.
    EXPECT_EQ(run.output ? *run.output + lines : run.output.error().message(), c.want);
  }
  Account homeless = account;
  // The program exists but the working directory does not. The run must fail at the start instead
  // of going on in some other directory, and the message names the program all the same.
  homeless.home = home.Join("missing");
  const RunResult run =
      HostRunner().Run({.program = "/usr/bin/id", .args = {"-u"}}, {.credentials = homeless});
  ASSERT_FALSE(run.output);
  EXPECT_EQ(run.output.error().message(),
            "failed \"/usr/bin/id -u\" with stdErr: \"\", stdOut: \"\", exitStatus: fork/exec "
            "/usr/bin/id: no such file or directory");
  ::setenv("PATH", path.c_str(), 1);
  ::unsetenv("ZELVORA_ROOTS_SECRET");
}

TEST_F(HostRunnerTest, ExecCodeTimeLimit) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the child's credentials";
  const std::string prog = Script("slow", "exec sleep 30");
  RunResult result = ExecCode(prog, {"x"}, 1s);
  EXPECT_EQ(result.exit_code, -1);
  ASSERT_FALSE(result.output.has_value());
  // This wording leaves the streams out of a timeout, unlike the double-quoted one, which reports
  // what was captured so far.
  EXPECT_EQ(result.output.error().message(), "command '" + prog + " x' timed out");
}

// The wording of a failure is the policy's own choice: the credentials the
// child runs with do not change it.
TEST_F(HostRunnerTest, FailureWordingFollowsThePolicyNotTheCredentials) {
  const std::string fails = Script("fails", "echo o; echo e >&2; exit 2");
  const std::string slow = Script("slow", "exec sleep 30");
  struct Case {
    const char* name;
    std::string program;
    RunPolicy policy;
    std::string want;
  };
  // The rows cross wording with credentials, once for a failing program and once for a slow one,
  // so a runner that derived the one from the other would fail in some row.
  const Case cases[] = {
      {"database tools' words, the installer's credentials",
       fails,
       {.wording = FailureWording::kDatabaseTool},
       "failed '" + fails + " x' with stdErr: 'e\n', stdOut: 'o\n', exitStatus: 'exit status 2'"},
      {"database tools' time limit, the installer's credentials",
       slow,
       {.limit = 200ms, .wording = FailureWording::kDatabaseTool},
       "command '" + slow + " x' timed out"},
      {"quoted words, root's credentials",
       fails,
       {.credentials = RootCredentials{}},
       "failed \"" + fails +
           " x\" with stdErr: \"e\\n\", stdOut: \"o\\n\", exitStatus: exit status 2"},
      {"quoted time limit, root's credentials",
       slow,
       {.limit = 200ms, .credentials = RootCredentials{}},
       "command \"" + slow + " x\" timed out, stdErr: \"\", stdOut: \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the rows that switch to root need the privilege; the others still run for an ordinary
    // user.
    if (std::holds_alternative<RootCredentials>(c.policy.credentials) && ::geteuid() != 0) {
      continue;
    }
    const RunResult run = HostRunner().Run({.program = c.program, .args = {"x"}}, c.policy);
    ASSERT_FALSE(run.output.has_value());
    EXPECT_EQ(run.output.error().message(), c.want);
  }
}

TEST_F(HostRunnerTest, ExecNoLogKeepsArgumentsOutOfLogAndMessages) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the child's credentials";
  auto& log = logger::Get();
  const std::string fails = Script("fails", "exit 1");
  const std::string slow = Script("slow", "exec sleep 30");
  const std::string works = Script("works", "echo ok");
  // Run at both levels, because debug logging might print what the info level holds back, and
  // because hiding the run must not be done by leaving the shared logger at another level.
  for (const logger::Level level : {logger::Level::kInfo, logger::Level::kDebug}) {
    log.log.SetLevel(level);
    auto ok = ExecNoLog(works, {"--password=s3cret-a"});
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(*ok, "ok\n");
    EXPECT_EQ(log.log.GetLevel(), level);

    auto failed = ExecNoLog(fails, {"--password=s3cret-b"});
    ASSERT_FALSE(failed.has_value());
    // With all arguments secret the message has the bare program name, without even the blank that
    // normally follows it.
    EXPECT_EQ(failed.error().message(),
              "failed '" + fails + "' with stdErr: '', stdOut: '', exitStatus: 'exit status 1'");
    EXPECT_EQ(log.log.GetLevel(), level);

    auto timed_out = ExecNoLog(slow, {"--password=s3cret-c"}, {}, 500ms);
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error().message(), "command '" + slow + "' timed out");
    EXPECT_EQ(log.log.GetLevel(), level);
  }
  // The logger is shared by the whole process, so the level is put back for the tests that come
  // after.
  log.log.SetLevel(logger::Level::kInfo);
  // One search covers all six runs. The letter after s3cret differs between the successful, the
  // failed and the timed-out run, so a leaked line tells where it came from.
  EXPECT_EQ(ReadFile(log.log_file_path).find("s3cret"), std::string::npos);
}

TEST_F(HostRunnerTest, ExecNoLogMasksSecretsInTheChildsEchoedOutput) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the child's credentials";
  // A client that repeats its command line when it fails.
  const std::string echoes =
      Script("echoes", "echo \"usage: -u $1 password $2\" >&2; echo $2; exit 2");
  // These become $1 and $2 of the script, which repeats both on standard error and the second one
  // on standard output as well.
  const std::vector<std::string> args = {"root", "Pw0rdSecret"};
  struct Case {
    const char* name;
    Result<std::string> run;
    std::string std_err;
    std::string std_out;
  };
  // The runs take place while the table is being built; the loop only compares. With every
  // argument secret, "root" is masked too, whereas the word "password" stays because it is the
  // script's own text and not an argument.
  const Case cases[] = {
      {"every argument masked", ExecNoLog(echoes, args), "usage: -u ****** password ******\n",
       "******\n"},
      {"only the named secret masked", ExecNoLog(echoes, args, {"Pw0rdSecret"}),
       "usage: -u root password ******\n", "******\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.run.has_value());
    EXPECT_EQ(c.run.error().message(), "failed '" + echoes + "' with stdErr: '" + c.std_err +
                                           "', stdOut: '" + c.std_out +
                                           "', exitStatus: 'exit status 2'");
  }
}

TEST_F(HostRunnerTest, ExecuteLogsStandardOutputThenStandardError) {
  // Standard error is written first and stays quiet long enough for the
  // lines to race; the order of the log must not depend on the race.
  const std::string prog =
      Script("lines", "echo c >&2; sleep 0.2; printf 'a\\r\\nb\\n'; printf 'd' >&2; exit 1");
  std::vector<std::string> lines;
  auto status = Execute(Context::Background(), {}, prog, {"x", "y"},
                        [&](std::string_view line) { lines.emplace_back(line); });
  // "c" was written first but comes third: lines of standard output go before those of standard
  // error. The carriage return before the line feed is gone, and "d" counts although no line feed
  // ends it.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));
  ASSERT_FALSE(status.has_value());
  // The brackets hold the lines in the order the handler got them, joined by blanks.
  EXPECT_EQ(status.error().message(),
            "failed to execute \"" + prog + " x y\" [a b c d]: exit status 1");
}

TEST_F(HostRunnerTest, ExecuteLineRules) {
  struct Case {
    const char* name;
    const char* printf_arg;
    std::vector<std::string> lines;
  };
  // An empty line is still a line, but a final line feed does not open another one, and no output
  // at all gives no lines. A carriage return is removed only as part of a line ending, so the one
  // inside a\rb stays.
  const Case cases[] = {
      {"empty lines count", "a\\n\\nb\\n", {"a", "", "b"}},
      {"last line without line feed", "a\\nb", {"a", "b"}},
      {"carriage return only before line feed", "a\\rb\\r\\n", {"a\rb"}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table's doubled backslashes reach the script as \n and \r, and its printf turns them
    // into control characters.
    const std::string prog = Script("rules", std::string("printf '") + c.printf_arg + "'");
    std::vector<std::string> lines;
    auto status = Execute(Context::Background(), {}, prog, {},
                          [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(HostRunnerTest, ExecuteLineLengthLimit) {
  // 65535 characters and their line feed make 65536 bytes, the longest line accepted; the loop
  // below adds one character and must fail.
  const std::string fits = Script("fits", "head -c 65535 /dev/zero | tr '\\0' x; echo; echo next");
  std::vector<std::string> lines;
  auto status = Execute(Context::Background(), {}, fits, {},
                        [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(status.has_value()) << status.error().message();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 65535u);

  // The limit holds for both streams, and a line too long on standard error is reported in the
  // same words as one on standard output.
  for (const char* stream : {"", ">&2"}) {
    SCOPED_TRACE(stream);
    const std::string body = std::string("echo first; head -c 65536 /dev/zero | tr '\\0' x ") +
                             stream + "; echo; echo after";
    const std::string too_long = Script("long", body);
    lines.clear();
    status = Execute(Context::Background(), {}, too_long, {},
                     [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(),
              "failed to read from stdout \"" + too_long + " \": bufio.Scanner: token too long");
    ASSERT_FALSE(lines.empty());
    // Lines read before the oversized one have already been handed to the caller, even though the
    // run as a whole fails.
    EXPECT_EQ(lines.front(), "first");
  }
}

TEST_F(HostRunnerTest, ExecuteNeverBlocksOnAFullErrorPipe) {
  // Two megabytes on standard error before the first line on standard output.
  const std::string prog =
      Script("noisy", "head -c 2097152 /dev/zero | tr '\\0' e | fold -w 1000 >&2; echo out");
  std::vector<std::string> lines;
  // If the runner read standard output alone, the child would block on a full error pipe and "out"
  // would never come. The deadline turns such a deadlock into a failure instead of a hanging test.
  auto status = Execute(Context::WithTimeout(60s), {}, prog, {},
                        [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(status.has_value()) << status.error().message();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "out");
  // One line "out", 2097 full lines of 1000 characters, and a last one with the remaining 152:
  // 2099 in all.
  EXPECT_EQ(lines.size(), 1u + 2097152 / 1000 + 1);
}

TEST_F(HostRunnerTest, ExecuteEnvironmentOverridesInheritedEntries) {
  ::setenv("ZELVORA_EXEC_TEST", "inherited", 1);
  const std::string prog = Script("env", "echo \"$ZELVORA_EXEC_TEST $ZELVORA_EXTRA\"");
  std::vector<std::string> lines;
  auto status =
      Execute(Context::Background(),
              {"ZELVORA_EXEC_TEST=first", "ZELVORA_EXTRA=x", "ZELVORA_EXEC_TEST=override"}, prog,
              {}, [&](std::string_view line) { lines.emplace_back(line); });
  ::unsetenv("ZELVORA_EXEC_TEST");
  ASSERT_TRUE(status.has_value()) << status.error().message();
  // Of two entries with the same name the later one wins, and both go before the inherited value.
  EXPECT_EQ(lines, std::vector<std::string>{"override x"});
}

TEST_F(HostRunnerTest, ExecuteDeadlineAndStartFailure) {
  const std::string prog = Script("slow", "echo begun; exec sleep 30");
  // A streamed run has its own words for a timeout: the command line without any of the output,
  // although "begun" had been printed.
  auto status = Execute(Context::WithTimeout(500ms), {}, prog, {}, [](std::string_view) {});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "timed out to execute: \"" + prog + " \"");

  // A program that cannot be found is reported as "failed to start", so it can be told from one
  // that ran and failed.
  status =
      Execute(Context::Background(), {}, "zelvora-no-such-program", {"a"}, [](std::string_view) {});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "failed to start \"zelvora-no-such-program a\": exec: \"zelvora-no-such-program\": "
            "executable file not found in $PATH");
}

TEST_F(HostRunnerTest, ExecuteCancelledFromAnotherThreadKillsTheChild) {
  const std::string prog = Script("slow", "echo begun; exec sleep 30");
  const Context ctx = Context::Background();
  // The thread holds a copy of ctx, and cancelling that copy must reach the run that was given the
  // original: copies share their state.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(300ms);
    ctx.Cancel();
  });
  const auto begin = std::chrono::steady_clock::now();
  auto status = Execute(ctx, {}, prog, {}, [](std::string_view) {});
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  ASSERT_FALSE(status.has_value());
  // Cancelling is not reported as a timeout. The message is that of a child ended by a signal,
  // with the lines it had printed until then.
  EXPECT_EQ(status.error().message(),
            "failed to execute \"" + prog + " \" [begun]: signal: killed");
}

// A child that leaves a background process holding its output pipes must not
// keep the runner reading forever.
TEST_F(HostRunnerTest, GrandchildHoldingThePipesDoesNotHang) {
  const std::string pid_file = dir_.Join("grandchild.pid");
  // The background sleep inherits the script's output pipes, so they stay open after the script
  // has exited and a reader waiting for their end would wait the full 60 s.
  const std::string prog = Script("daemonize", "sleep 60 & echo $! > " + pid_file + "; echo done");
  auto kill_grandchild = [&] {
    const std::string pid = ReadFile(pid_file);
    // Without this check the text would convert to 0, and a kill aimed at process 0 hits the
    // caller's whole process group, the test included.
    if (pid != "<unreadable>") ::kill(std::atoi(pid.c_str()), SIGKILL);
  };
  const auto begin = std::chrono::steady_clock::now();
  auto out = Exec(prog, {});
  // Has to come before the second run, which overwrites the pid file and with it the only record
  // of the first sleep.
  kill_grandchild();
  std::vector<std::string> lines;
  auto status = Execute(Context::Background(), {}, prog, {},
                        [&](std::string_view line) { lines.emplace_back(line); });
  kill_grandchild();
  // The bound covers both runs together and lies well below the 60 s of a single sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "done\n");
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(lines, std::vector<std::string>{"done"});
}

TEST(LookPathTest, SearchRules) {
  TempDir dir;
  const std::string prog = dir.WriteFile("tool", "#!/bin/sh\n");
  ::chmod(prog.c_str(), 0755);
  ::chmod(dir.WriteFile("plain", "").c_str(), 0644);
  ::mkdir(dir.Join("sub").c_str(), 0755);
  ::mkdir(dir.Join("sub/tool").c_str(), 0755);
  struct Case {
    const char* name;
    std::string search_path;
    std::string result;
  };
  // A directory called tool is passed over although it has execute bits, and so is a file without
  // them. A name with a slash is returned as given without a search: nothing called x was created
  // here. A relative entry that does not hold the program does no harm to the entries after it.
  const Case cases[] = {
      {"tool", dir.path(), prog},
      {"tool", dir.Join("sub") + ":" + dir.path(), prog},
      {"plain", dir.path(), "exec: \"plain\": executable file not found in $PATH"},
      {"tool", "", "exec: \"tool\": executable file not found in $PATH"},
      {"tool", "relative-dir:" + dir.path(), prog},
      {"./x", "", "./x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + c.search_path);
    auto found = LookPathIn(c.name, c.search_path);
    EXPECT_EQ(found.has_value() ? *found : found.error().message(), c.result);
  }
}

// Works in another directory for the life of the guard.
class CurrentDirectory {
 public:
  // The old directory is stored before the constructor's body changes to the new one. Given a null
  // buffer, getcwd allocates the text with malloc, hence std::free as the deleter.
  explicit CurrentDirectory(const std::string& dir) : old_(::getcwd(nullptr, 0), &std::free) {
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~CurrentDirectory() { EXPECT_EQ(::chdir(old_.get()), 0); }

 private:
  std::unique_ptr<char, decltype(&std::free)> old_;
};

// A program in a relative entry is refused, or passed over for the next entry.
TEST(LookPathTest, RelativeEntriesRefusedOrSkipped) {
  TempDir dir;
  ::mkdir(dir.Join("bin").c_str(), 0755);
  for (const char* prog : {"tool", "bin/tool"}) {
    ::chmod(dir.WriteFile(prog, "#!/bin/sh\n").c_str(), 0755);
  }
  // Declared after dir and therefore destroyed first, so the process has left the directory by the
  // time dir goes away.
  const CurrentDirectory cwd(dir.path());
  // The leading colon makes an empty entry, which means the current directory. It and the relative
  // "bin" both hold an executable tool, so skipping has to pass over two real matches to reach the
  // absolute entry.
  const std::string search_path = ":bin:" + dir.Join("bin");
  auto refused = LookPathIn("tool", search_path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "exec: \"tool\": cannot run executable found relative to current directory");
  auto skipped = LookPathIn("tool", search_path, RelativeEntries::kSkip);
  ASSERT_TRUE(skipped) << skipped.error().message();
  EXPECT_EQ(*skipped, dir.Join("bin/tool"));
}

TEST(CommandTextTest, NoArgumentsLeaveATrailingBlank) {
  // This blank is the one seen after the program's name in the failure messages of runs without
  // arguments.
  EXPECT_EQ(CommandText("systemd-detect-virt", {}), "systemd-detect-virt ");
  EXPECT_EQ(CommandText("dnf", {"--assumeyes", "clean", "all"}), "dnf --assumeyes clean all");
}

// The recording runner of the unit tests answers a failed run in the words the
// host runner gives for a program that did the same.
TEST_F(HostRunnerTest, RecordingRunnerFailsInTheHostRunnersWords) {
  // The output contains double quotes, so the comparison also covers how each runner escapes them.
  const std::string prog = Script("fails", "echo 'out \"1\"'; echo err >&2; exit 3");
  struct Case {
    const char* name;
    Command command;
    RunPolicy policy;
  };
  // The secrets are picked to occur in the output: "err" is all of standard error and "out" begins
  // standard output, so both runners have to mask the streams alike.
  const Case cases[] = {
      {"captured", {.program = prog, .args = {"a b"}}, {}},
      {"streamed", {.program = prog, .args = {"a"}}, {.output = Output::kStreamed}},
      {"root, every argument secret",
       {.program = prog, .args = {"err"}},
       {.logged = false,
        .secrets = Secrets::kAllArguments,
        .credentials = RootCredentials{},
        .wording = FailureWording::kDatabaseTool}},
      {"root, a secret value",
       {.program = prog, .args = {"x"}},
       {.secrets = Secrets::kValues,
        .secret_values = {"out"},
        .credentials = RootCredentials{},
        .wording = FailureWording::kDatabaseTool}},
      {"the database tools' wording, the installer's credentials",
       {.program = prog, .args = {"x"}},
       {.wording = FailureWording::kDatabaseTool}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::holds_alternative<RootCredentials>(c.policy.credentials) && ::geteuid() != 0) {
      continue;
    }
    const RunResult host = HostRunner([](std::string_view) {}).Run(c.command, c.policy);
    testing::RecordingRunner recording;
    // Must describe what the script does: exit status 3 and the same text on each stream. A change
    // to one needs the same change to the other.
    recording.Next({3, "out \"1\"\n", "err\n"});
    const RunResult recorded = recording.Run(c.command, c.policy);
    ASSERT_FALSE(host.output.has_value());
    ASSERT_FALSE(recorded.output.has_value());
    EXPECT_EQ(recorded.output.error().message(), host.output.error().message());
    EXPECT_EQ(recorded.exit_code, host.exit_code);
  }
}

}  // namespace
}  // namespace zelvora::proc
