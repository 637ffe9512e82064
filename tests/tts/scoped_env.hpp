#pragma once
#include "env_guard.hpp"
