/*
 * Checks that a Builder's setup hook runs once however often run_setup is called, sees the managed
 * states, and frees what it captured, and that the handle points at the application's state store.
 */
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace corvane::shell {
namespace {

struct FirstState {
  int value = 1;
};
struct SecondState {
  int value = 2;
};

TEST(Application, SetupHookRunsOnceAndReleasesWhatItOwns) {
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  int runs = 0;
  Builder builder;
  builder.manage(std::make_shared<FirstState>()).manage(std::make_shared<SecondState>());
  builder.setup([reference = std::move(owned), &runs](Application& app) {
    ++runs;
    EXPECT_EQ(*reference, 7);
    EXPECT_EQ(app.states().get<SecondState>().value, 2);
  });
  auto app = builder.build(config::AppContext{});
  EXPECT_FALSE(watch.expired());  // held by the hook until it has run

  app->run_setup();
  app->run_setup();
  EXPECT_EQ(runs, 1);
  // Owned was moved into the hook, so expiry here means every copy of the hook was released after
  // its single run.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(app->handle().states, &app->states());
  EXPECT_EQ(app->handle().states->get<FirstState>().value, 1);
}

}  // namespace
}  // namespace corvane::shell
