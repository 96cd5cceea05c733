#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace remote
{
/** Who may reach the network remote's servers. */
enum class Reach
{
    off,          // nothing listens
    thisComputer, // loopback only (127.0.0.1)
    studioNetwork // every interface (0.0.0.0)
};

/** The user's choice for the network remote, as the settings keep it. */
struct RemoteOptions
{
    static constexpr int defaultHttpPort = 8470;
    static constexpr int defaultOscPort = 9470;

    Reach reach = Reach::off;
    int httpPort = defaultHttpPort;
    bool oscOn = true;
    int oscPort = defaultOscPort;

    bool operator== (const RemoteOptions& other) const noexcept
    {
        return reach == other.reach && httpPort == other.httpPort && oscOn == other.oscOn && oscPort == other.oscPort;
    }
    bool operator!= (const RemoteOptions& other) const noexcept { return ! operator== (other); }
};

/** A device the user has approved: a browser (by its token) or an OSC surface (by its address). */
struct PairedDeviceView
{
    juce::String id;      // stable for as long as the device stays paired
    juce::String name;    // what the device called itself ("iPad", "OSC surface at 10.0.0.7")
    juce::String kind;    // "browser" or "OSC surface"
    juce::String address; // where it was last seen from
    juce::Time lastSeen;  // when; a default Time for never
};

/**
    What the "Network Remote…" dialog shows and changes. The program's remote implements it; a
    test may give a fake. Message thread only.
*/
class RemoteControls
{
public:
    virtual ~RemoteControls() = default;

    virtual RemoteOptions getOptions() const = 0;

    /** Applies options at once (servers stopped, moved or started) and keeps them in the
        settings. */
    virtual void setOptions (const RemoteOptions& options) = 0;

    /** The address a browser opens ("http://192.168.1.20:8470/"); empty while the web server
        is not listening. */
    virtual juce::String getUrl() const = 0;

    /** The OSC address surfaces send to ("udp 192.168.1.20:9470"); empty while OSC is off. */
    virtual juce::String getOscAddress() const = 0;

    /** Why a server that should listen does not (a port in use, say); empty when all is well. */
    virtual juce::String getProblem() const = 0;

    virtual std::vector<PairedDeviceView> getPairedDevices() const = 0;

    /** Forgets a paired device: its connections close at once and its token stops working. */
    virtual void revoke (const juce::String& id) = 0;

    /** Told whenever anything above may have changed. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void remoteControlsChanged() = 0;
    };

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

protected:
    void notifyRemoteControlsChanged()
    {
        listeners.call ([] (Listener& l)
                        { l.remoteControlsChanged(); });
    }

private:
    juce::ListenerList<Listener> listeners;
};
} // namespace remote
