// Processor-level tests run headless: HOME points at a fresh temporary folder so the real user's
// "Settings.xml" and "Quality.txt" are never read or written, and JUCE's message manager exists for
// the parameter tree's timer.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { init.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};
} // namespace

int main(int argc, char** argv)
{
    std::string home = "/tmp/zarnik-tests-XXXXXX";
    if (mkdtemp(home.data()) == nullptr) return 1;
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment());
    const int result = RUN_ALL_TESTS();
    juce::File(home).deleteRecursively();
    return result;
}
