/*
 * Generates the program's entry point, which runs VeltraneEqStandaloneApp under JUCE's message
 * loop.
 */
#include "VeltraneEqStandaloneApp.h"

START_JUCE_APPLICATION (VeltraneEqStandaloneApp)
