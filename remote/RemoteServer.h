#pragma once

#include "OscControl.h"
#include "OscReceiver.h"
#include "Pairing.h"
#include "PanelProtocol.h"
#include "RemoteControls.h"
#include "WebServer.h"

#include "model/UnitSession.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace remote
{
/** Asks the user on the desktop whether a device may pair. */
class PairingAsker
{
public:
    virtual ~PairingAsker() = default;

    /** Shows the request; answer is called at most once, on the message thread, with the user's
        choice. */
    virtual void askToPair (const Pairing::Request& request, std::function<void (bool approve)> answer) = 0;

    /** The request expired or the remote stops: its question goes away, unanswered. */
    virtual void stopAsking (const juce::String& requestId) = 0;
};

/**
    The network remote: the front panel served to browsers (HTTP and WebSocket on one port) and
    OSC for control surfaces, both on the session's operations, so that a browser's knob or a
    fader takes the desktop's way to the unit.

    Every change of a parameter, whatever made it (a browser, a surface, the desktop, the unit's
    own knob with sync on), goes to every paired browser and surface; each browser's queue keeps
    only the latest value of each parameter. Nothing is served to a device before the user has
    approved it on the desktop, except the pairing page and its pictures.

    Its options and the paired devices are kept in the settings given. Message thread only; the
    servers' threads reach it through the message thread.
*/
class RemoteServer final : public RemoteControls,
                           private WebServer::Handler,
                           private OscReceiver::Listener,
                           private juce::AudioProcessorParameter::Listener,
                           private juce::AsyncUpdater,
                           private juce::Timer
{
public:
    RemoteServer (kx7::UnitSession& session, const PresetFolders& presetFolders, juce::PropertySet* settings, PairingAsker& asker);
    ~RemoteServer() override;

    /** What the settings ask for (the defaults, off, without settings). */
    RemoteOptions optionsInSettings() const;

    /** Starts what the settings ask for. */
    void startFromSettings();

    /** Runs with options for this run only: the settings keep what they had (the command line's
        --remote, --remote-port and --osc-port). */
    void runWithoutKeeping (const RemoteOptions& options);

    // RemoteControls
    RemoteOptions getOptions() const override { return options; }
    void setOptions (const RemoteOptions& options) override;
    juce::String getUrl() const override;
    juce::String getOscAddress() const override;
    juce::String getProblem() const override { return problem; }
    std::vector<PairedDeviceView> getPairedDevices() const override;
    void revoke (const juce::String& id) override;

    /** The ports listened on now (0: not listening): with port 0 asked for, the one given. */
    int getHttpPort() const { return web.getPort(); }
    int getOscPort() const { return osc.getPort(); }

    /** The settings' names for what is kept here. */
    static const juce::StringArray& settingsNames();

    static constexpr const char* reachKey = "remoteReach";
    static constexpr const char* httpPortKey = "remoteHttpPort";
    static constexpr const char* oscOnKey = "remoteOscOn";
    static constexpr const char* oscPortKey = "remoteOscPort";
    static constexpr const char* devicesKey = "remotePairedDevices";

    /** "off", "local" or "network", as the settings and the command line say it. */
    static juce::String reachName (Reach reach);
    static bool reachFromName (const juce::String& name, Reach& reach);

    /** The options the command line asks for, over base: --remote=off|local|network,
        --remote-port=N and --osc-port=N (1-65535; 0 switches that server off). Nothing if no
        such option is given; a malformed one is named in problems and leaves base as it was. */
    static std::optional<RemoteOptions> optionsFromCommandLine (const juce::StringArray& arguments, RemoteOptions base, juce::StringArray& problems);

    /** The address a browser or surface on the network would use for this computer: the first
        IPv4 address that is not loopback, else 127.0.0.1. */
    static juce::String studioAddress();

    /** Close code sent to a browser whose pairing was revoked. */
    static constexpr std::uint16_t revokedCloseCode = 4001;

private:
    // The servers' threads.
    WebServer::Response respond (const WebServer::Request& request) override;
    bool acceptClient (const WebServer::Request& request, WebServer::ClientId id) override;
    void clientMessage (WebServer::ClientId id, const juce::String& text) override;
    void clientClosed (WebServer::ClientId id) override;
    bool isPairedSender (const juce::String& address, int port) override;
    void oscMessageReceived (const juce::String& address, int port, const juce::OSCMessage& message) override;

    // Any thread: a parameter changed.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    // Message thread.
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void apply (const RemoteOptions& wanted, bool keep);
    void stopServers();
    void askUser (const Pairing::Request& request);
    void answered (const juce::String& requestId, bool approve);
    void greet (WebServer::ClientId id, const juce::String& deviceId);
    void carryOut (WebServer::ClientId id, const juce::String& text);
    void carryOutOsc (const juce::String& address, int port, const juce::OSCMessage& message);
    void sendToBrowsers (const juce::String& key, const juce::String& text);
    void sendToSurfaces (const std::vector<juce::OSCMessage>& messages);
    void saveDevices();
    void updateTimer();

    WebServer::Response pairRequest (const WebServer::Request& request);
    WebServer::Response pairStatus (const WebServer::Request& request);
    WebServer::Response file (const juce::String& path);
    juce::String deviceOf (const WebServer::Request& request);

    /** Calls f on the message thread later, unless this server has gone by then. */
    void later (std::function<void (RemoteServer&)> f);

    kx7::UnitSession& session;
    juce::PropertySet* settings;
    PairingAsker& asker;
    PanelProtocol panel;
    OscControl oscControl;
    Pairing pairing;

    RemoteOptions options;
    juce::String problem;
    juce::String listeningAddress; // 127.0.0.1 or 0.0.0.0 while listening

    // The browsers that have had their hello (message thread), and each one's device.
    std::map<WebServer::ClientId, juce::String> browsers;
    juce::String lastStatus, lastSync;

    // Surfaces heard from: address -> the port to answer (any thread, under surfacesLock).
    std::mutex surfacesLock;
    std::map<juce::String, int> surfacePorts;

    // The parameters changed since the last update, one bit per index in the tree's list.
    std::atomic<juce::uint64> changed { 0 };
    juce::Array<juce::AudioProcessorParameter*> parameters;

    // Messages from clients on their way to the message thread; past a bound they are dropped.
    std::atomic<int> messagesOnTheirWay { 0 };
    static constexpr int maxMessagesOnTheirWay = 512;

    struct Alive
    {
        RemoteServer* server;
    };
    std::shared_ptr<Alive> alive;

    // Last: its threads call the members above until they stop, in the destructor.
    WebServer web { *this };
    OscReceiver osc { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RemoteServer)
};
} // namespace remote
