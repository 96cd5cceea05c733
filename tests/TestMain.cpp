#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Every test program runs with the framework's GUI side initialised, as the application does.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
