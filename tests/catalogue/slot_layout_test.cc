// Where the catalogue's slots lie in memory: in slot order, one pointer apart.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue.h"
#include "slots.h"

namespace {

// Signed, so that a slot below slot 0 shows as a negative distance.
std::intptr_t distance(const char *const *from, const char *const *to)
{
	return reinterpret_cast<std::intptr_t>(to) - reinterpret_cast<std::intptr_t>(from);
}

constexpr std::intptr_t kPointer = sizeof(const char *);

TEST(Catalogue, SlotsLieInSlotOrderOnePointerApart)
{
	ASSERT_EQ(catalogue_slots[0], &ST_ER_NO_SOFFICE_BINARY);
	ASSERT_EQ(catalogue_slots[catalogue_slot_count - 1], &ST_ER_NO_DISTRIBUTION);

	std::vector<std::size_t> misplaced;
	for (std::size_t i = 1; i < catalogue_slot_count; ++i)
		if (distance(catalogue_slots[i - 1], catalogue_slots[i]) != kPointer)
			misplaced.push_back(i);
	EXPECT_EQ(misplaced, std::vector<std::size_t>{}) << "slots not one pointer above the slot before them";
	EXPECT_EQ(distance(&ST_ER_NO_SOFFICE_BINARY, &ST_ER_NO_DISTRIBUTION),
		  static_cast<std::intptr_t>(catalogue_slot_count - 1) * kPointer);
}

}  // namespace
