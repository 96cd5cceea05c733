#pragma once

#include "model/ParameterHost.h"

/** The unit's 37 parameters on a bare processor, for the rooms below the real one. */
using ParameterTree = kx7::ParameterHost;
