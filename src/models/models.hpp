#pragma once
// The plasma model family.
#include "models/layers.hpp"
#include "models/lte_model.hpp"
#include "models/model_checks.hpp"
#include "models/plasma_model.hpp"
#include "models/time_models.hpp"
