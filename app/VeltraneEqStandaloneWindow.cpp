/*
 * Builds the program's main window around the processor's editor and keeps the two sizes in step.
 * The plugin holder supplies the processor, a content component wraps its editor, and a
 * constrainer applies the editor's size limits to the window's outer bounds. Construction settles
 * the content and the border first, then works out the window's place from the saved position and
 * the displays. The options button opens an asynchronous menu that leads to the about box, the
 * advanced settings and the network remote. Teardown has a fixed order, because the remote and the
 * editor both depend on the processor the holder owns.
 */
#include "VeltraneEqStandaloneWindow.h"

#include "model/AudioPluginAudioProcessor.h"
#include "ui/AdvancedSettings.h"
#include "ui/AudioPluginAudioProcessorEditor.h"

#include "presets/PresetStore.h"
#include "remote/RemoteDialog.h"

namespace
{
// KX7_VERSION must be a string literal, since adjacent literals are joined while compiling.
constexpr const char* aboutTitle = "Quorlan KX7 Control Beta " KX7_VERSION;
constexpr const char* aboutMessage =
    "Quorlan KX7 Control is the remote control for the Quorlan KX7, a two-channel, three-band parametric "
    "equaliser by Tolvermar Audio. Every boost and cut of the KX7 works through analogue saturation, so the "
    "unit adds its own warmth as it shapes the sound. This program sets each knob and switch of both channels "
    "from the screen, follows the unit's own controls when synchronised and keeps presets for every channel.";
} // namespace

//==============================================================================
class VeltraneEqStandaloneWindow::MainContentComponent final : public juce::Component,
                                                               private juce::ComponentListener
{
public:
    explicit MainContentComponent (VeltraneEqStandaloneWindow& ownerWindow)
        : owner (ownerWindow)
    {
        // The holder makes its processor in its constructor, so the window must have created the
        // holder before this content.
        auto* processor = owner.getPluginHolder()->getProcessor();

        // An editor made through createEditorIfNeeded is recorded as the processor's active
        // editor, which the window's constructor looks up later; a generic one is not.
        if (processor->hasEditor())
            editor.reset (processor->createEditorIfNeeded());
        else
            editor = std::make_unique<juce::GenericAudioProcessorEditor> (*processor);

        if (editor != nullptr)
        {
            editor->addComponentListener (this);
            sizeToEditor();
            addAndMakeVisible (editor.get());
        }
    }

    ~MainContentComponent() override
    {
        if (editor != nullptr)
        {
            // The listener goes first, then the processor forgets its active editor while that
            // still exists, and only then is the editor deleted.
            editor->removeComponentListener (this);

            if (auto* processor = owner.getPluginHolder()->getProcessor())
                processor->editorBeingDeleted (editor.get());

            editor = nullptr;
        }
    }

    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    void resized() override
    {
        if (editor == nullptr)
            return;

        // An editor's position is set before its transform applies, so the corner is mapped back:
        // a transform that shifts by 10 pixels needs the editor at -10.
        const auto inverse = editor->getTransform().inverted();
        const auto corner = getLocalBounds().getTopLeft().transformedBy (inverse);

        // During sizeToEditor the size comes from the editor, so only its position may change
        // here; resizing it too would feed back into the size being taken.
        if (preventResizingEditor)
        {
            editor->setTopLeftPosition (corner);
            return;
        }

        // Converts the content's size into the editor's own scale: 1200 pixels at a scale of 1.5
        // ask for an editor 800 wide.
        auto bounds = editor->getLocalArea (this, getLocalBounds()).withPosition (corner);

        if (auto* editorConstrainer = editor->getConstrainer())
        {
            // No edge counts as dragged, so width and height are limited directly; the check may
            // also shift the rectangle, hence the corner is put back.
            editorConstrainer->checkBounds (bounds, editor->getBounds(), editor->getBounds(), false, false, false, false);
            bounds = bounds.withPosition (corner);
        }

        editor->setBounds (bounds);
    }

private:
    void componentMovedOrResized (juce::Component&, bool, bool) override
    {
        // An editor that resizes itself resizes this content, and the window follows because
        // setContentOwned was told to fit it.
        sizeToEditor();
    }

    void sizeToEditor()
    {
        // setSize calls resized, which may move the editor and so re-enter here through the
        // listener; the setter restores the previous value, so a nested call leaves the flag on
        // for the outer one.
        const juce::ScopedValueSetter<bool> preventing (preventResizingEditor, true);
        // Measured through the editor's transform: 800 wide at a scale of 1.5 makes the content
        // 1200 wide.
        const auto rect = getLocalArea (editor.get(), editor->getLocalBounds());
        setSize (rect.getWidth(), rect.getHeight());
    }

    VeltraneEqStandaloneWindow& owner;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool preventResizingEditor = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};

//==============================================================================
// Applies the editor's own constraints to the window, less the window's borders.
class VeltraneEqStandaloneWindow::DecoratorConstrainer final : public juce::ComponentBoundsConstrainer
{
public:
    explicit DecoratorConstrainer (VeltraneEqStandaloneWindow& ownerWindow) : owner (ownerWindow) {}

    void checkBounds (juce::Rectangle<int>& bounds,
                      const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits,
                      bool isStretchingTop,
                      bool isStretchingLeft,
                      bool isStretchingBottom,
                      bool isStretchingRight) override
    {
        auto* wrapped = getWrappedConstrainer();

        if (wrapped == nullptr)
        {
            // Without a constrainer from the editor, the limits set on this object itself apply.
            juce::ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft, isStretchingBottom, isStretchingRight);
            return;
        }

        // The editor's limits are for the area inside the borders. With borders of 1 left and
        // right, a window 802 wide is checked as 800; if the editor wants at least 900, the window
        // becomes 902.
        const auto border = getAdditionalBorder();
        auto inner = border.subtractedFrom (bounds);
        wrapped->checkBounds (inner, border.subtractedFrom (previousBounds), limits, isStretchingTop, isStretchingLeft, isStretchingBottom, isStretchingRight);
        bounds = border.addedTo (inner);
    }

    // Asked anew on each check, so a constrainer the editor changes later takes effect.
    juce::ComponentBoundsConstrainer* getWrappedConstrainer() const
    {
        if (contentComponent == nullptr)
            return nullptr;

        if (auto* editor = contentComponent->getEditor())
            return editor->getConstrainer();

        return nullptr;
    }

    juce::BorderSize<int> getAdditionalBorder() const
    {
        // Zero until the window has a peer that knows its native frame; the border and title bar
        // JUCE draws are added below.
        const auto nativeFrame = [&]() -> juce::BorderSize<int>
        {
            if (auto* peer = owner.getPeer())
                if (const auto frameSize = peer->getFrameSizeIfPresent())
                    return *frameSize;

            return {};
        }();

        return nativeFrame.addedTo (owner.getContentComponentBorder());
    }

    void setMainContentComponent (MainContentComponent* content) noexcept { contentComponent = content; }

private:
    VeltraneEqStandaloneWindow& owner;
    // Borrowed from the window, which must clear it before deleting the content.
    MainContentComponent* contentComponent = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DecoratorConstrainer)
};

//==============================================================================
VeltraneEqStandaloneWindow::VeltraneEqStandaloneWindow (const juce::String& title,
                                                        juce::Colour backgroundColour,
                                                        juce::PropertySet* settingsToUse)
    : juce::DocumentWindow (title, backgroundColour, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      settings (settingsToUse)
{
    constrainer = std::make_unique<DecoratorConstrainer> (*this);
    setConstrainer (constrainer.get());

    setTitleBarButtonsRequired (juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);

    // Named through Component because ResizableWindow's debug builds hide this method with one
    // that asserts; the button belongs to the title bar, not to the content.
    Component::addAndMakeVisible (optionsButton);
    optionsButton.addListener (this);
    optionsButton.setTriggeredOnMouseDown (true);

    // The settings belong to the application and are only borrowed here; the remote and the
    // content below both need the holder's processor.
    pluginHolder = std::make_unique<VeltraneEqPluginHolder> (settings);

    // Serves nothing until the settings or the command line switch it on.
    if (auto* processor = dynamic_cast<AudioPluginAudioProcessor*> (pluginHolder->getProcessor()))
        remoteServer = std::make_unique<remote::RemoteServer> (processor->getSession(), PresetStore::defaultPresetFolder(), settings, pairingDialogs);

    auto content = std::make_unique<MainContentComponent> (*this);
    constrainer->setMainContentComponent (content.get());
    // The window now owns the content, and true makes it fit the content now and whenever that
    // changes size.
    setContentOwned (content.release(), true);

    // Resizability changes the window's border, and with it the window's size: settle it
    // before placing, so that the placement works with the final size.
    if (auto* processor = pluginHolder->getProcessor())
        if (auto* editor = processor->getActiveEditor())
            setResizable (editor->isResizable(), false);

    if (auto* processor = pluginHolder->getProcessor())
        if (auto* editor = processor->getActiveEditor())
            startFromFirstPresetsWithoutAUnit (*editor);

    // Goes through the constrainer, so the first bounds obey the editor's limits too.
    setBoundsConstrained (initialBounds());
}

void VeltraneEqStandaloneWindow::startFromFirstPresetsWithoutAUnit (juce::AudioProcessorEditor& editor)
{
    // Either cast gives nullptr for another kind of processor or for the generic editor, and the
    // panels are then left alone.
    auto* processor = dynamic_cast<AudioPluginAudioProcessor*> (&editor.processor);
    auto* frontPanel = dynamic_cast<AudioPluginAudioProcessorEditor*> (&editor);

    // With a unit, its own state is fetched and shown once it is open.
    if (processor == nullptr || frontPanel == nullptr || processor->getSession().chosenUnit().isNotEmpty())
        return;

    frontPanel->leftPanel.takeFirstPreset();
    frontPanel->rightPanel.takeFirstPreset();
}

VeltraneEqStandaloneWindow::~VeltraneEqStandaloneWindow()
{
    // Taken while the window still has its bounds; the application saves the settings again once
    // the window is gone.
    rememberPosition();

    // The dialogs work on the server, so they close before it is destroyed; the server in turn
    // uses the processor's session and goes before the holder.
    if (remoteServer != nullptr)
        remote::closeRemoteDialogs (*remoteServer);

    remoteServer = nullptr;
    // Cleared first, so that the constrainer cannot reach the content once it is deleted.
    constrainer->setMainContentComponent (nullptr);
    // The content's destructor asks the holder for the processor, so the holder goes last.
    clearContentComponent();
    pluginHolder = nullptr;
}

void VeltraneEqStandaloneWindow::rememberPosition()
{
    if (settings != nullptr)
    {
        settings->setValue (windowXKey, getX());
        settings->setValue (windowYKey, getY());
    }
}

juce::Rectangle<int> VeltraneEqStandaloneWindow::placeWindow (juce::Point<int> savedPosition,
                                                              int width,
                                                              int height,
                                                              juce::Rectangle<int> userAreaContainingSaved,
                                                              juce::Rectangle<int> mainUserArea)
{
    // Both coordinates must be there; one alone counts as no position, and the window is centred.
    if (savedPosition.x != noSavedPosition && savedPosition.y != noSavedPosition)
    {
        const auto& area = userAreaContainingSaved;
        // In an area from 0 to 1920, a window 800 wide saved at 1500 moves back to 1120. One 2000
        // wide would give an upper limit of -80, below the lower one, so jmax raises it to 0 and
        // the left edge stays in view.
        const auto x = juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - width), savedPosition.x);
        const auto y = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - height), savedPosition.y);
        return { x, y, width, height };
    }

    // Centred in the main area: 1920 wide with a window 800 wide gives 960 - 400 = 560.
    return { mainUserArea.getX() + mainUserArea.getWidth() / 2 - width / 2,
             mainUserArea.getY() + mainUserArea.getHeight() / 2 - height / 2,
             width,
             height };
}

juce::Rectangle<int> VeltraneEqStandaloneWindow::nearestUserArea (juce::Rectangle<int> windowArea,
                                                                  const juce::Array<juce::Rectangle<int>>& userAreas,
                                                                  juce::Rectangle<int> fallback)
{
    const auto overlap = [windowArea] (juce::Rectangle<int> area)
    {
        const auto common = area.getIntersection (windowArea);
        // Widened before multiplying, so a large area cannot overflow an int.
        return (juce::int64) common.getWidth() * common.getHeight();
    };

    const auto distanceSquared = [windowArea] (juce::Rectangle<int> area)
    {
        // The gap along each axis, or 0 where the two overlap on it: a window starting at 2000
        // beside an area ending at 1920 is 80 away. Squares sort in the same order as distances,
        // so no root is needed.
        const auto dx = (juce::int64) juce::jmax (0, area.getX() - windowArea.getRight(), windowArea.getX() - area.getRight());
        const auto dy = (juce::int64) juce::jmax (0, area.getY() - windowArea.getBottom(), windowArea.getY() - area.getBottom());
        return dx * dx + dy * dy;
    };

    const juce::Rectangle<int>* best = nullptr;

    // The largest overlap wins, and on a tie the earlier area stays because the comparison is
    // strict.
    for (const auto& area : userAreas)
        if (overlap (area) > 0 && (best == nullptr || overlap (area) > overlap (*best)))
            best = &area;

    // Only a window that overlaps no area gets here and takes the nearest one, which leaves the
    // fallback for an empty list.
    if (best == nullptr)
        for (const auto& area : userAreas)
            if (best == nullptr || distanceSquared (area) < distanceSquared (*best))
                best = &area;

    return best != nullptr ? *best : fallback;
}

juce::Point<int> VeltraneEqStandaloneWindow::readSavedPosition (const juce::PropertySet& settings)
{
    // getIntValue reads garbage as 0; only a number that is really there counts as a position.
    const auto readPosition = [&settings] (const char* key)
    {
        const auto text = settings.getValue (key).trim();
        // A minus may only come first: "-120" passes, while "12-3", a lone "-" and a missing value
        // do not. At most 9 characters keep the number within an int, as 999999999 is below
        // 2147483647.
        const auto isNumber = text.containsOnly ("-0123456789") && text.containsAnyOf ("0123456789")
                              && text.lastIndexOfChar ('-') <= 0 && text.length() <= 9;
        return isNumber ? text.getIntValue() : noSavedPosition;
    };

    return { readPosition (windowXKey), readPosition (windowYKey) };
}

juce::Rectangle<int> VeltraneEqStandaloneWindow::placeFromSettings (const juce::PropertySet* settings,
                                                                    int width,
                                                                    int height,
                                                                    const juce::Displays& displays)
{
    // Stands in only when no primary display is reported.
    juce::Rectangle<int> mainArea { 0, 0, 1024, 768 };

    if (const auto* mainDisplay = displays.getPrimaryDisplay())
        mainArea = mainDisplay->userArea;

    if (settings == nullptr)
        return placeWindow ({ noSavedPosition, noSavedPosition }, width, height, mainArea, mainArea);

    const auto saved = readSavedPosition (*settings);

    // The framework's own lookup gives the last display to a window that overlaps none, which
    // with two displays can be the far one.
    juce::Array<juce::Rectangle<int>> userAreas;

    for (const auto& display : displays.displays)
        userAreas.add (display.userArea);

    // Without a saved position this result goes unused, as placeWindow then centres in mainArea.
    const auto savedArea = nearestUserArea ({ saved.x, saved.y, width, height }, userAreas, mainArea);

    return placeWindow (saved, width, height, savedArea, mainArea);
}

juce::Rectangle<int> VeltraneEqStandaloneWindow::initialBounds()
{
    // Uses the window's size as it is now, so the content and the border must be settled before
    // the call.
    return placeFromSettings (settings, getWidth(), getHeight(), juce::Desktop::getInstance().getDisplays());
}

void VeltraneEqStandaloneWindow::resized()
{
    juce::DocumentWindow::resized();
    // Sits in the title bar and follows its height: 26 gives a button 22 high, from 3 to 25.
    optionsButton.setBounds (3, 3, 60, getTitleBarHeight() - 4);
}

void VeltraneEqStandaloneWindow::closeButtonPressed()
{
    // quit() does not pass through systemRequestedQuit, which stores the state itself, so it is
    // stored here; shutdown then writes the file.
    pluginHolder->savePluginState();
    juce::JUCEApplicationBase::quit();
}

VeltraneEqPluginHolder* VeltraneEqStandaloneWindow::getPluginHolder()
{
    return pluginHolder.get();
}

void VeltraneEqStandaloneWindow::buttonClicked (juce::Button*)
{
    juce::PopupMenu menu;
    menu.addItem (aboutMenuItem, TRANS ("About Veltrane Eq..."));
    // The engineering dialog sits behind the menu, out of the way of a stray click on the panel.
    menu.addItem (advancedSettingsMenuItem, TRANS ("Advanced Settings..."));
    // The ellipsis is given as UTF-8 bytes, which a String made from a plain char pointer does not
    // expect. Without a remote server the item is shown disabled.
    menu.addItem (networkRemoteMenuItem, juce::String (juce::CharPointer_UTF8 ("Network Remote\xe2\x80\xa6")), remoteServer != nullptr);

    // Returns at once. The callback gets nullptr if the window is deleted while the menu is open,
    // and 0 if the menu is dismissed without a choice.
    menu.showMenuAsync (juce::PopupMenu::Options(),
                        juce::ModalCallbackFunction::forComponent (
                            +[] (int result, VeltraneEqStandaloneWindow* window)
                            {
                                if (window != nullptr && result != 0)
                                    window->handleMenuResult (result);
                            },
                            this));
}

void VeltraneEqStandaloneWindow::handleMenuResult (int result)
{
    if (result == aboutMenuItem)
        showAboutBox();

    if (result == advancedSettingsMenuItem)
        if (auto* processor = dynamic_cast<AudioPluginAudioProcessor*> (pluginHolder->getProcessor()))
            kx7::tm::launchAdvancedSettings (processor->getSession());

    // The menu already disables this item without a server; the check keeps the dereference valid
    // however the result arrives.
    if (result == networkRemoteMenuItem && remoteServer != nullptr)
        remote::launchRemoteDialog (*remoteServer);
}

void VeltraneEqStandaloneWindow::showAboutBox()
{
    // Does not block: the call returns at once, and with no callback given the answer is dropped.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, aboutTitle, aboutMessage, "OK", nullptr, nullptr);
}
