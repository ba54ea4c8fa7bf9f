// The database account step's one program run through a runner: mysqladmin
// gives root the new password as root, with the password marked secret, and a
// failure says so without the password, even where the program repeats it.
// The statements that follow are tested against a real server elsewhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gotext.h"
#include "install/db_configure.h"
#include "proc/runner.h"

namespace zelvora::install {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Records the commands and fails each, echoing its arguments on both streams
// as a client complaining about its command line would.
class EchoingRunner final : public proc::Runner {
 public:
  proc::RunResult Run(const proc::Command& command) override {
    commands.push_back(command);
    const std::string echoed = proc::CommandText(command.program, command.args);
    return {Fail(proc::RunFailure(command, "out: " + echoed, "err: " + echoed,
                                  gotext::WaitStatusText(1 << 8))),
            1};
  }
  std::vector<proc::Command> commands;
};

TEST(RecordedDbConfigureTest, RootPasswordIsSecretToLogAndMessage) {
  EchoingRunner runner;
  const Status done = DbConfigure(runner);
  ASSERT_EQ(runner.commands.size(), 1u);
  const proc::Command& mysqladmin = runner.commands[0];
  EXPECT_EQ(mysqladmin.program, kMysqladminPath);
  ASSERT_EQ(mysqladmin.args.size(), 4u);
  const std::string password = mysqladmin.args[3];
  EXPECT_THAT(mysqladmin.args, ElementsAre("-u", "root", "password", password));
  EXPECT_EQ(password.size(), 30u);
  EXPECT_EQ(mysqladmin.secrets, proc::Secrets::kValues);
  EXPECT_THAT(mysqladmin.secret_values, ElementsAre(password));
  EXPECT_FALSE(mysqladmin.logged);
  EXPECT_TRUE(mysqladmin.root_credentials);
  EXPECT_EQ(mysqladmin.limit, proc::kRootRunTimeLimit);

  // The program's name stands for the command; what it wrote keeps its words
  // with the password masked.
  ASSERT_FALSE(done);
  const std::string message = done.error().message();
  EXPECT_THAT(message, Not(HasSubstr(password)));
  EXPECT_EQ(message,
            "Failed to set password for MySQL user \"root\": failed '/usr/bin/mysqladmin' with "
            "stdErr: 'err: /usr/bin/mysqladmin -u root password ******', stdOut: 'out: "
            "/usr/bin/mysqladmin -u root password ******', exitStatus: 'exit status 1'");
}

}  // namespace
}  // namespace zelvora::install
