-- The studio of the free-slot benchmark: two services of 45 and 30 minutes, open Monday to
-- Saturday 09:00 to 12:30 and 13:30 to 18:00, a closed holiday, and 10,000 bookings of 200
-- customers, of which 2,000 start in the 62 dates from 2030-03-04 (the two months measured) and
-- the rest before and after them. Booking k of the range starts on the half hour of an opening,
-- so that with BOOKING_CAPACITY=2 some starts are full and some are not.
SELECT setseed(0.42);

INSERT INTO users (id, n_first_name, n_last_name, email, account_role)
SELECT n::text, 'First' || n, 'Last' || n, 'customer' || n || '@example.com', 'verified_email'
FROM generate_series(1, 200) n;

INSERT INTO services (id, name, price, duration_minutes)
VALUES ('cut', 'Cut', 40, 45), ('wash', 'Wash', 15, 30);

INSERT INTO working_hours (day_of_week, opens_at, closes_at)
SELECT day, opens, closes
FROM generate_series(1, 6) AS day,
     (VALUES (time '09:00', time '12:30'), (time '13:30', time '18:00')) AS hours (opens, closes);
INSERT INTO exceptional_working_hours (day, is_closed) VALUES ('2030-04-19', true);

-- 2,000 inside the range, 4,000 in the year before it and 4,000 in the year after it.
INSERT INTO bookings (user_id, start_time, status)
SELECT (1 + k % 200)::text,
       CASE WHEN k <= 2000 THEN timestamptz '2030-03-04 09:00 Europe/London'
                                + floor(random() * 62) * interval '1 day'
                                + floor(random() * 18) * interval '30 minutes'
            WHEN k <= 6000 THEN timestamptz '2029-03-04 09:00 Europe/London'
                                + floor(random() * 360) * interval '1 day'
            ELSE timestamptz '2030-05-06 09:00 Europe/London'
                 + floor(random() * 360) * interval '1 day' END,
       (ARRAY['pending', 'confirmed', 'completed', 'client_cancelled'])[1 + floor(random() * 4)::int]
         ::booking_status
FROM generate_series(1, 10000) k;

INSERT INTO booking_services (booking_id, service_id)
SELECT b.id, (ARRAY['cut', 'wash'])[1 + abs(hashtext(b.id)) % 2] FROM bookings b;

ANALYZE;
