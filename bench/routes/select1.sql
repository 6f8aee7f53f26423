-- The cheapest statement there is: a round trip to the server and back, for the healthz row.
SELECT 1;
