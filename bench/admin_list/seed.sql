-- The studio's desk at 10,000 bookings: 500 customers, 20 services and 10,000 bookings spread
-- over the days of 2025 (opening hours 9:00 to 18:00 UTC, quarter hours), most confirmed or
-- completed, some pending, cancelled or missed; every booking has 1 to 3 service lines and
-- three in five have payments (the first completed, a second one pending). Customer n has the id
-- 'n'; the desk's administrator is 'admin'. Identifiers are 12 hexadecimal digits, as the
-- program makes them.
SELECT setseed(0.17);

INSERT INTO users (id, n_first_name, n_last_name, email, phone, account_role)
SELECT n::text, 'First' || n, 'Last' || n, 'customer' || n || '@example.com',
       '+44 7700 ' || lpad(n::text, 6, '0'), 'verified_email'
FROM generate_series(1, 500) n;
INSERT INTO users (id, n_first_name, n_last_name, email, account_role)
VALUES ('admin', 'Desk', 'Admin', 'desk@example.com', 'admin');

INSERT INTO services (id, name, description, price, duration_minutes)
SELECT 's' || i, 'Service ' || i, 'What service ' || i || ' is', 20 + i * 5, 30 + (i % 4) * 15
FROM generate_series(1, 20) i;

INSERT INTO bookings (id, user_id, start_time, status, notes, created_at, created_by)
SELECT lpad(to_hex(i), 12, '0'), u::text, t,
       (ARRAY['confirmed', 'confirmed', 'confirmed', 'confirmed', 'completed', 'completed',
              'completed', 'pending', 'pending', 'client_cancelled', 'we_cancelled',
              'no_show'])[1 + floor(random() * 12)::int]::booking_status,
       CASE WHEN random() < 0.3 THEN 'Notes for booking ' || i END,
       t - interval '14 days', u::text
FROM (SELECT i, 1 + floor(random() * 500)::int AS u,
             timestamptz '2025-01-01 09:00:00+00' + floor(random() * 365) * interval '1 day'
               + floor(random() * 36) * interval '15 minutes' AS t
      FROM generate_series(1, 10000) i) b;

INSERT INTO booking_services (booking_id, service_id, override_price, override_duration_minutes)
SELECT b.id, 's' || (1 + abs(hashtext(b.id || ':' || l)) % 20),
       CASE WHEN abs(hashtext(b.id || ':o' || l)) % 5 = 0 THEN 15 END, NULL
FROM bookings b, LATERAL generate_series(1, 1 + abs(hashtext(b.id)) % 3) l;

INSERT INTO payments (booking_id, payment_type, payment_method, status, amount, created_at)
SELECT b.id, 'deposit', 'in_person_card',
       (CASE WHEN p = 1 THEN 'completed' ELSE 'pending' END)::payment_status, 20,
       b.created_at + p * interval '1 minute'
FROM bookings b, LATERAL generate_series(1, CASE abs(hashtext(b.id || 'p')) % 5
                                              WHEN 0 THEN 0 WHEN 1 THEN 0 WHEN 2 THEN 2
                                              ELSE 1 END) p;

ANALYZE;
