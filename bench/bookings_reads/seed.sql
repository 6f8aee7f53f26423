-- 200 customers with 50 bookings each; every booking has 1 to 3 service lines and 0 to 2
-- payments. Identifiers are predictable so that wrk and pgbench pick the same rows:
-- customer n has the id 'n', its k-th booking the id 100000000000 + n * 100 + k.
SELECT setseed(0.42);

INSERT INTO users (id, n_first_name, n_last_name, email, account_role)
SELECT n::text, 'First' || n, 'Last' || n, 'customer' || n || '@example.com', 'verified_email'
FROM generate_series(1, 200) n;

INSERT INTO services (id, name, description, price, duration_minutes)
SELECT 's' || i, 'Service ' || i, 'What service ' || i || ' is', 20 + i * 5, 30 + (i % 4) * 15
FROM generate_series(1, 20) i;

INSERT INTO bookings (id, user_id, start_time, status, notes, created_by)
SELECT (100000000000 + n * 100 + k)::text, n::text,
       timestamptz '2025-01-06 09:00:00+00' + (k - 1) * interval '7 days'
         + floor(random() * 8) * interval '1 hour',
       (ARRAY['pending', 'confirmed', 'completed'])[1 + floor(random() * 3)::int]::booking_status,
       CASE WHEN random() < 0.3 THEN 'Notes for booking ' || k END,
       n::text
FROM generate_series(1, 200) n, generate_series(1, 50) k;

INSERT INTO booking_services (booking_id, service_id, override_price, override_duration_minutes)
SELECT b.id, 's' || (1 + abs(hashtext(b.id || ':' || l)) % 20),
       CASE WHEN abs(hashtext(b.id || ':o' || l)) % 5 = 0 THEN 15 END, NULL
FROM bookings b, LATERAL generate_series(1, 1 + abs(hashtext(b.id)) % 3) l;

INSERT INTO payments (booking_id, payment_type, payment_method, status, amount, created_at)
SELECT b.id, 'deposit', 'in_person_card',
       (CASE WHEN p = 1 THEN 'completed' ELSE 'pending' END)::payment_status, 20,
       b.created_at + p * interval '1 minute'
FROM bookings b, LATERAL generate_series(1, abs(hashtext(b.id || 'p')) % 3) p;

ANALYZE;
