#pragma once

namespace kx7
{
/**
    Keeps the library this code is in loaded until the process ends. A thread that may still run
    here after its owner has gone (a link let go while its unit has stopped answering) never
    finds its code unloaded under it: a host that unloads a plug-in's library, with the last
    instance gone, leaves it in place instead, and nothing waits for the thread. Cheap and safe
    to call any number of times; in a program, a no-op in effect.
*/
void keepCodeLoaded() noexcept;
} // namespace kx7
