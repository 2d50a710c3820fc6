/*
 * Checks that configRoot and stopRequested read from the ProcessState registered with
 * setCurrentProcess. Without a registration, or while that state's configRoot is still unset,
 * configRoot falls back to one shared empty section named Dummy.
 */
#include "service/ConfigRoot.h"

#include <gtest/gtest.h>

#include "service/ProcessState.h"

namespace
{

// Leaves no registration behind, even when an assertion ends the test early.
struct RegisteredProcess
{
   explicit RegisteredProcess(ovt::ProcessState& state) { ovt::setCurrentProcess(&state); }
   ~RegisteredProcess() { ovt::setCurrentProcess(nullptr); }
};

TEST(ConfigRoot, FallsBackToAnEmptyDummySection)
{
   ASSERT_EQ(nullptr, ovt::currentProcess());
   const ovt::ConfigSection& root = ovt::configRoot();
   EXPECT_EQ("[Dummy]", root.fullName());
   EXPECT_EQ(nullptr, root.find("General"));
   EXPECT_EQ(nullptr, root.values("Type"));
   // The fallback is a single object: every call returns the same address.
   EXPECT_EQ(&root, &ovt::configRoot());
   EXPECT_FALSE(ovt::stopRequested());
}

TEST(ConfigRoot, ReturnsTheRegisteredApplicationsRoot)
{
   ovt::ConfigSection appRoot;
   appRoot.createPath("General");
   ovt::ProcessState state;
   state.configRoot = &appRoot;
   RegisteredProcess registration(state);
   EXPECT_EQ(&appRoot, &ovt::configRoot());
   EXPECT_NE(nullptr, ovt::configRoot().find("[General]"));
   EXPECT_FALSE(ovt::stopRequested());
   // stopRequested reads the flag from the registered state at each call, so setting it later is
   // seen.
   state.stopRequested = true;
   EXPECT_TRUE(ovt::stopRequested());
}

TEST(ConfigRoot, FallsBackWhileTheApplicationHasNoRootYet)
{
   ovt::ProcessState state;
   RegisteredProcess registration(state);
   EXPECT_EQ("[Dummy]", ovt::configRoot().fullName());
}

}  // namespace
