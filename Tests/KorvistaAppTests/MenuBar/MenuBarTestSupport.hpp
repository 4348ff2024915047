#pragma once

#include "App/AppFixture.hpp"
