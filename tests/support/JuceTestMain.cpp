/*
 * Supplies main for the test programs. It points HOME at a fresh mkdtemp folder and unsets
 * XDG_CONFIG_HOME, then holds a JUCE GUI initialiser for the whole run through a gtest
 * environment, and finally deletes the folder. testHome returns that path.
 */
#include "support/JuceTestMain.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
std::string home;

class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { init.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};
} // namespace

const std::string& zarnik_test::testHome()
{
    return home;
}

int main(int argc, char** argv)
{
    // mkdtemp replaces the trailing XXXXXX in place.
    home = "/tmp/zarnik-tests-XXXXXX";
    if (mkdtemp(home.data()) == nullptr) return 1;
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment());
    const int result = RUN_ALL_TESTS();
    juce::File(home).deleteRecursively();
    return result;
}
