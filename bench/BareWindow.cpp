// The smallest JUCE program with a window like ours: the same JUCE build, a document window of
// the front panel's size with an empty content. The front-panel benchmark starts it beside the
// shipped program to show what our own code adds to start-up time and memory.

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class BareWindowApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Bare JUCE Window"; }
    const juce::String getApplicationVersion() override { return "1.0"; }

    void initialise (const juce::String&) override
    {
        window = std::make_unique<juce::DocumentWindow> (getApplicationName(),
                                                         juce::Colours::darkgrey,
                                                         juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton);
        auto content = std::make_unique<juce::Component>();
        content->setSize (1110, 625);
        window->setContentOwned (content.release(), true);
        window->centreWithSize (window->getWidth(), window->getHeight());
        window->setVisible (true);
    }

    void shutdown() override { window = nullptr; }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION (BareWindowApp)
