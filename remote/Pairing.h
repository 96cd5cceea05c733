#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace remote
{
/**
    Who may use the network remote: the devices the user has approved on the desktop, and the
    requests waiting for an answer.

    A browser asks with a name and is given a request id and a short code, which the desktop's
    dialog shows too. The user approves or denies it there; an unanswered request expires after
    requestLifetimeMs. The browser that asked (from the same address) polls the request; the poll
    that finds it approved is given the device's token once, which the browser keeps in a cookie.
    Only the token's SHA-256 is kept, here and in the settings.

    An OSC surface is paired by its IP address: its first packet asks, and once approved every
    packet from that address is taken. A surface denied is not asked about again for
    deniedSurfaceQuietMs, so that a surface that keeps sending does not keep raising the dialog.

    An address has at most one request waiting, and at most maxWaitingRequests wait in all.

    Thread-safe: the network threads ask, poll and check tokens while the message thread
    answers, revokes and saves. The clock is given, so that expiry is tested without waiting.
*/
class Pairing final
{
public:
    static constexpr int requestLifetimeMs = 60 * 1000;
    static constexpr int deniedSurfaceQuietMs = 5 * 60 * 1000;
    static constexpr int maxWaitingRequests = 8;
    static constexpr int maxDevices = 64;
    static constexpr int maxNameCharacters = 48;
    static constexpr int tokenBytes = 32;

    enum class Kind
    {
        browser,
        oscSurface
    };

    struct Device
    {
        juce::String id;
        juce::String name;
        Kind kind = Kind::browser;
        juce::String address;   // last seen from (a surface: the address it is paired by)
        juce::String tokenHash; // a browser's: the SHA-256 of its token, as hex
        juce::int64 lastSeenMs = 0;
    };

    struct Request
    {
        juce::String id;
        juce::String code; // six digits, shown in the browser and on the desktop
        juce::String name;
        Kind kind = Kind::browser;
        juce::String address;
    };

    enum class State
    {
        waiting,
        approved,
        denied,
        expired
    };

    using Clock = std::function<juce::int64()>;

    /** The wall clock in milliseconds since 1970 unless given another. */
    explicit Pairing (Clock clock = {});

    /** A browser at address asks to be paired under name (cut to maxNameCharacters, control
        characters dropped; empty becomes "Browser"). Nothing if that address has a request
        waiting already, or too many wait. */
    std::optional<Request> askForBrowser (const juce::String& name, const juce::String& address);

    /** A packet from an OSC surface at address that is not paired: a request to show, or
        nothing if one waits for that address, it was denied lately, or too many wait. */
    std::optional<Request> askForSurface (const juce::String& address);

    /** The user's answer. A browser's approval makes its device and token; a surface's makes
        its device. False if the request is no longer waiting. */
    bool answer (const juce::String& requestId, bool approve);

    /** What a browser's poll of its request finds. An approved request gives its token once,
        to the address that asked, and is then forgotten; an unknown request is expired. */
    struct Poll
    {
        State state = State::expired;
        juce::String token; // only with the approval, once
    };
    Poll poll (const juce::String& requestId, const juce::String& address);

    /** Ends the requests past their life; returns their ids (the dialogs showing them close). */
    juce::StringArray expireRequests();

    /** Whether a request waits for the user's answer. */
    bool hasWaitingRequests() const;

    /** Forgets every request (the remote stops); returns the ids of those that waited. */
    juce::StringArray dropRequests();

    /** The paired browser that holds token, seen now from address: its device id, or empty. */
    juce::String browserWithToken (const juce::String& token, const juce::String& address);

    /** The paired surface at address (seen now): its device id, or empty. */
    juce::String surfaceAt (const juce::String& address);

    /** Forgets a device; false if there was none by that id. */
    bool revoke (const juce::String& deviceId);

    std::vector<Device> getDevices() const;

    /** Counts every change to the devices (not to last-seen times alone), for a saver. */
    juce::uint32 getDevicesGeneration() const;

    /** The devices as the settings keep them (no token, only its hash), and back. Entries that
        are not well formed are dropped. */
    juce::String devicesToXml() const;
    void restoreDevices (const juce::String& xml);

    /** The token a browser sends in its Cookie header (name=value pairs), or empty. */
    static juce::String tokenInCookie (const juce::String& cookieHeader);

    /** The cookie that gives a browser its token: HttpOnly, SameSite=Strict, for a year. */
    static juce::String cookieFor (const juce::String& token);

    static constexpr const char* cookieName = "kx7session";

    static juce::String hashOf (const juce::String& token);

private:
    struct Waiting
    {
        Request request;
        State state = State::waiting;
        juce::int64 expiresMs = 0;
        juce::String token; // an approved browser's, until its poll takes it
    };

    std::optional<Request> ask (Kind kind, const juce::String& name, const juce::String& address);
    juce::int64 now() const;
    Device* findDevice (const juce::String& id);

    Clock clock;
    mutable std::mutex lock;
    std::map<juce::String, Waiting> waiting; // by request id
    std::vector<Device> devices;
    std::map<juce::String, juce::int64> deniedSurfaces; // address -> until
    juce::uint32 generation = 0;
};

/** Random bytes from the system's cryptographic source, as lower-case hex. */
juce::String secureRandomHex (int bytes);

/** A uniformly random number in [0, bound) from the same source. */
juce::uint32 secureRandomBelow (juce::uint32 bound);
} // namespace remote
