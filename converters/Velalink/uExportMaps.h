// The code maps of the model-table export: the source's project types, norm
// types, material sorts and fee-row names turned into the model's ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// TradeTypeID of the project-type byte of the archive header.
int GetMapPrjType(uint32_t APrjType);
// TradeTypeID of a norm item's DeType word.
int GetMapDeType(const std::string& ADeType);
// CostTypeID of a summary material.
int GetKind(const std::string& ASortType, int ASbKind, int AClStyle);
// CostTypeID of a library material by its Type word.
int GetKindByType(const std::string& AType);
// MixResTypeID of a material; 5 when its Kind marks no mix.
int GetJpKind(const std::string& AName, const std::string& AKind);
// GrossRateTypeID of a fee row by its name; none when no word matches.
std::optional<int> GetRowKind(const std::string& AName);
