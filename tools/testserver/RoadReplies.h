// The indicator and account servers' replies along the two roads, in one
// place: the road tests, the shell's end-to-end tests and the demo server
// script the same answers, so that the demo shows what the tests check.
#pragma once

#include "TestServer.h"

// Root of the indicator server's paths; BrantUrl is "<base URL>/brant/".
extern const char* const kRoadBrantRoot;

// The pricing road's national-standard dictionaries and indicator
// definitions (trades 01 and 03, sections of trade 01, three elements).
void ScriptPricingDictionaries(TTestServer& Indicator);
// The dictionaries, the project categories of the project-information
// dialog, the accepted upload and the accepted audit request.
void ScriptPricingRoad(TTestServer& Indicator);
// The quantity road's rule tables (element types 1 and 2), the accepted
// uploads, the accepted re-audit and the quantity-project categories.
void ScriptQuantityRoad(TTestServer& Indicator);
// The two result pages the task frames open after a job (HTML).
void ScriptResultPages(TTestServer& Indicator);
// The my-indicators page the main window opens (HTML).
void ScriptMyIndicatorsPage(TTestServer& Indicator);
// Login: the account server's token and user, the indicator server's
// tenant and the first-start report.
void ScriptLogin(TTestServer& Indicator, TTestServer& Account);
// Everything the demo server answers: both roads, the result pages, the
// my-indicators page, login, and empty answers for what a sample file
// beyond the tests' data asks for.
void ScriptDemo(TTestServer& Indicator, TTestServer& Account);
