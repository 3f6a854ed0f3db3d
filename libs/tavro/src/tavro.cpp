#include "tavro/tavro.hpp"
