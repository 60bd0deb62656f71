#include "argument_secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ballplate {
namespace {

// The arguments as HideArgumentSecrets leaves them in their own memory.
std::vector<std::string> Hidden(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  HideArgumentSecrets(static_cast<int>(argv.size()), argv.data());
  return args;
}

TEST(HideArgumentSecrets, OverwritesPasswordsOfPostgresUris) {
  const struct {
    std::string argument, shown;
  } cases[] = {
      {"postgresql://u:secret@host/db", "postgresql://u:xxxxxx@host/db"},
      {"--history=POSTGRES://u:s3@h:5432/db", "--history=POSTGRES://u:xx@h:5432/db"},
      {"PostgreSQL://u:p?w@h1,h2/db", "PostgreSQL://u:xxx@h1,h2/db"},
      {"postgresql://h/db?user=u&password=secret&sslmode=require",
       "postgresql://h/db?user=u&password=xxxxxx&sslmode=require"},
      {"postgresql:///db?PassWord=secret", "postgresql:///db?PassWord=xxxxxx"},
      {"postgresql://u:a@h/db?password=b", "postgresql://u:x@h/db?password=x"},
      // Every option whose name, as libpq decodes it, holds "password".
      {"postgresql://h/db?sslpassword=tls&user=u", "postgresql://h/db?sslpassword=xxx&user=u"},
      {"postgresql://h/db?pass%77ord=pw", "postgresql://h/db?pass%77ord=xx"},
      {"postgresql://h/db?oldpassword=gone", "postgresql://h/db?oldpassword=xxxx"},
      // An "@" in the password: all of it up to the host.
      {"postgresql://u:p@ss@h/db", "postgresql://u:xxxx@h/db"},
      // Nothing to hide: no password, or no PostgreSQL URI.
      {"postgresql://u@host/db", "postgresql://u@host/db"},
      {"postgresql://host:5432/db?user=u", "postgresql://host:5432/db?user=u"},
      {"u:secret@host", "u:secret@host"},
      {"lab.db", "lab.db"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const std::vector<std::string> args = Hidden({"ballmap", "--history", c.argument});
    EXPECT_EQ(args[2], c.shown);
    EXPECT_EQ(args[1], "--history");
  }
  // The program's name is no argument.
  EXPECT_EQ(Hidden({"postgresql://u:p@h/db"})[0], "postgresql://u:p@h/db");
}

}  // namespace
}  // namespace ballplate
