// The window shell's typed signal connection: the data a handler gets is the data it was
// connected with, and data of another type does not compile.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "gtk_signal.hpp"

namespace mirvane {
namespace {

struct Counter {
  int activations = 0;
};
struct Other {};

void count_activation(GSimpleAction*, GVariant*, Counter* counter) {
  ++counter->activations;
}

template <typename Data>
concept ConnectsTo = requires(GSimpleAction* action, Data data) {
  connect(action, "activate", count_activation, data);
};
static_assert(ConnectsTo<Counter*>);
static_assert(!ConnectsTo<Other*>);
static_assert(!ConnectsTo<gpointer>);
static_assert(!ConnectsTo<const Counter*>);

TEST(SignalConnect, TheHandlerGetsItsOwnData) {
  GSimpleAction* action = g_simple_action_new("count", nullptr);
  Counter counter;
  connect(action, "activate", count_activation, &counter);
  g_action_activate(G_ACTION(action), nullptr);
  g_action_activate(G_ACTION(action), nullptr);
  EXPECT_EQ(counter.activations, 2);
  g_object_unref(action);
}

}  // namespace
}  // namespace mirvane
