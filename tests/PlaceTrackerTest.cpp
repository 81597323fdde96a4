#include "PlaceTracker.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The fields of a request fed as an HTTP/2 reader reads them (pseudo-header
// fields, lower-case names) and as HTTP/1 writes them come out the same;
// fields a place has no use for are not kept.
TEST(PlaceTracker, ARequestIsKeptWhateverItsHeadLooksLike)
{
    struct Case {
        const char* name;
        const char* host;
        const char* referer;
    };
    for (const Case& test : {Case{"HTTP/1", "Host", "Referer"}, Case{"HTTP/2", ":authority", "referer"}}) {
        SCOPED_TRACE(test.name);
        MemoryBudget budget(1 << 20);
        PlaceTracker places;
        places.BeginRequest(budget, "GET", "/page");
        places.RequestField(budget, test.host, "h");
        places.RequestField(budget, "cookie", "c");
        places.RequestField(budget, test.referer, "http://r/");
        const RequestFields* request = places.Request();
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->method.text + "|" + request->target.text + "|" + request->host.text + "|"
                      + request->referer.text,
                  "GET|/page|h|http://r/");
        EXPECT_EQ(budget.Used(), sizeof(RequestFields) + request->Bytes());
        places.Release(budget);
        EXPECT_EQ(places.Request(), nullptr);
        EXPECT_EQ(budget.Used(), 0u);
    }
}

// A response carries the request it answers, or an empty one; the next
// message replaces what the last one kept, and the budget follows.
TEST(PlaceTracker, AResponseCarriesTheRequestItAnswers)
{
    MemoryBudget budget(1 << 20);
    RequestFields answered;
    answered.method.Set("GET");
    answered.target.Set("/" + std::string(2000, 't'));
    PlaceTracker places;
    places.BeginResponse(budget, &answered);
    ASSERT_NE(places.Request(), nullptr);
    EXPECT_EQ(places.Request()->target.text, answered.target.text);
    EXPECT_TRUE(places.Request()->target.cut);
    EXPECT_EQ(budget.Used(), sizeof(RequestFields) + places.Request()->Bytes());
    places.BeginResponse(budget, nullptr);
    ASSERT_NE(places.Request(), nullptr);
    EXPECT_TRUE(places.Request()->Empty());
    EXPECT_EQ(budget.Used(), sizeof(RequestFields));
    places.Release(budget);
    EXPECT_EQ(budget.Used(), 0u);
}

// What the budget refuses is not kept, in part or whole, and takes nothing.
TEST(PlaceTracker, WhatTheBudgetRefusesIsForgotten)
{
    MemoryBudget budget(sizeof(RequestFields) + 100);
    PlaceTracker places;
    places.BeginRequest(budget, "GET", "/a");
    ASSERT_NE(places.Request(), nullptr);
    places.RequestField(budget, "Host", std::string(500, 'h'));
    EXPECT_EQ(places.Request(), nullptr);
    EXPECT_EQ(budget.Used(), 0u);
    places.RequestField(budget, "Referer", "http://r/"); // nothing to add it to
    EXPECT_EQ(places.Request(), nullptr);
    places.BeginRequest(budget, "GET", std::string(500, 't'));
    EXPECT_EQ(places.Request(), nullptr);
    EXPECT_EQ(budget.Used(), 0u);
    places.Release(budget);
}

} // namespace
